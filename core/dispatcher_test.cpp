/*
 * Checks the dispatcher in two groups of tests. The fixture's tests use a small table and the
 * default settings to show which thread runs a handler, how failures read and what becomes of
 * unknown names. The second group holds commands on a cancel token, so that a test decides when
 * they end, and looks at what other calls do meanwhile: on the blocking pool, on the serial lane
 * and around a shutdown.
 */
#include "core/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>

#include "core/cancel.h"

namespace kiv {
namespace {

class DispatcherTest : public ::testing::Test {
 protected:
  // A fixture member outlives the dispatcher that each test makes locally, which keeps a reference
  // to this pool.
  boost::asio::thread_pool workers{2};
  std::vector<std::string> order;

  Dispatcher make() {
    std::vector<Command> table;
    table.push_back({"echo_sync", CommandKind::Sync, {{"a", ArgType::OptInteger}}, [](const Args& args) -> CommandResult {
                       // The thread is reported as a hash because JSON cannot carry a thread id.
                       // `a` is dereferenced unchecked, so a test must pass it.
                       return json{{"thread", std::hash<std::thread::id>()(std::this_thread::get_id())},
                                   {"a", *args.opt_integer("a")}};
                     }});
    table.push_back({"echo_async", CommandKind::Async, {}, [](const Args&) -> CommandResult {
                       return json(std::hash<std::thread::id>()(std::this_thread::get_id()));
                     }});
    table.push_back({"fails", CommandKind::Sync, {},
                     [](const Args&) -> CommandResult { return err("Failed to do it: nope"); }});
    table.push_back({"throws", CommandKind::Async, {}, [](const Args&) -> CommandResult {
                       throw std::runtime_error("boom");
                     }});
    // Dispatcher cannot be copied, so it is built directly in the caller's variable; putting it in
    // a named local first would not compile.
    return Dispatcher(std::move(table), workers);
  }

  // Turns the callback into a plain return value by blocking until the reply comes. Use it only
  // with names in the table: an unknown name is never answered, and the wait has no bound.
  CommandResult call(const Dispatcher& d, std::string_view name, json args = json::object()) {
    std::promise<CommandResult> answer;
    auto settled = answer.get_future();
    EXPECT_TRUE(d.dispatch(name, std::move(args), [&](CommandResult r) { answer.set_value(std::move(r)); }));
    return settled.get();
  }
};

TEST_F(DispatcherTest, SyncCommandRunsOnTheCallingThreadAndAnswersBeforeReturning) {
  auto d = make();
  bool answered = false;
  ASSERT_TRUE(d.dispatch("echo_sync", json{{"a", 1}}, [&](CommandResult r) {
    // Inside the lambda a failed ASSERT leaves only the lambda; `answered` then stays false and
    // the check after the dispatch fails too.
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value()["thread"], std::hash<std::thread::id>()(std::this_thread::get_id()));
    EXPECT_EQ(r.value()["a"], 1);
    answered = true;
  }));
  EXPECT_TRUE(answered);
}

TEST_F(DispatcherTest, AsyncCommandAnswersFromAWorkerThread) {
  auto d = make();
  auto result = call(d, "echo_async");
  ASSERT_TRUE(result.ok());
  EXPECT_NE(result.value().get<size_t>(), std::hash<std::thread::id>()(std::this_thread::get_id()));
}

TEST_F(DispatcherTest, HandlerErrorsAndExceptionsBecomeErrorTexts) {
  auto d = make();
  EXPECT_EQ(call(d, "fails").error(), "Failed to do it: nope");
  EXPECT_EQ(call(d, "throws").error(), "throws failed: boom");
}

TEST_F(DispatcherTest, NamesOutsideTheTableAreHandedBackUnanswered) {
  auto d = make();
  // Wrong case, a trailing space, nothing at all and a mere prefix. For "echo" the search stops at
  // "echo_async", the first name not below it, and only the comparison for equality turns it down.
  for (std::string_view name : {"ECHO_SYNC", "echo_sync ", "", "echo"}) {
    bool answered = false;
    EXPECT_FALSE(d.dispatch(name, json::object(), [&](CommandResult) { answered = true; })) << name;
    EXPECT_FALSE(answered);
  }
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

using namespace std::chrono_literals;

// A command table of blocking commands held until the test lets them go.
struct Held {
  CancelToken release;  // waited on with a bound, so a broken dispatcher fails rather than hangs
  // Counts the held commands inside their handler at this moment; atomic because several pool
  // threads change it while the test reads it.
  std::atomic<int> running{0};
  std::mutex mutex;
  std::vector<int> order;
  std::set<std::thread::id> threads;

  std::vector<Command> table() {
    std::vector<Command> table;
    auto hold = [this](const Args&) -> CommandResult {
      ++running;
      release.wait_for(60s);
      --running;
      return json("released");
    };
    table.push_back({"hold_async", CommandKind::Async, {}, hold});
    table.push_back({"hold_sync", CommandKind::Sync, {}, hold});
    table.push_back({"page_async", CommandKind::Async, {}, [](const Args&) -> CommandResult { return json(5); }});
    table.push_back({"page_sync", CommandKind::Sync, {{"n", ArgType::Integer}}, [this](const Args& a) -> CommandResult {
                       std::lock_guard lock(mutex);
                       order.push_back(static_cast<int>(a.integer("n")));
                       threads.insert(std::this_thread::get_id());
                       return json(a.integer("n"));
                     }});
    // The plain handler is left null on purpose: calling it would throw, so an answer of
    // "deferred" shows that the deferred one was used.
    Command deferred{"page_deferred", CommandKind::Async, {}, nullptr};
    deferred.deferred = [](const Args&, Reply reply) { reply(json("deferred")); };
    table.push_back(std::move(deferred));
    return table;
  }
};

// One pending call. The reply shares ownership of the promise, so it may still be called after a
// failed ASSERT has ended the test and destroyed this object. `future` is initialised from
// `promise` and must stay declared after it.
struct Answer {
  std::shared_ptr<std::promise<CommandResult>> promise = std::make_shared<std::promise<CommandResult>>();
  std::future<CommandResult> future = promise->get_future();
  Reply reply() {
    return [p = promise](CommandResult r) { p->set_value(std::move(r)); };
  }
  bool arrives() { return future.wait_for(60s) == std::future_status::ready; }
};

TEST(DispatcherPools, WithOneWorkerAFifthCallIsAnsweredWhileFourLongCommandsRun) {
  boost::asio::thread_pool one_worker(1);
  Held held;
  // Declared after `held`, so it is destroyed first and joins its threads while the state their
  // handlers use still exists.
  Dispatcher d(held.table(), one_worker);
  std::vector<Answer> long_calls(4);
  for (auto& call : long_calls) ASSERT_TRUE(d.dispatch("hold_async", json::object(), call.reply()));

  // One call for each pool: "page_async" needs a fifth thread of the blocking pool,
  // "page_deferred" needs the only worker to be free.
  for (const char* name : {"page_async", "page_deferred"}) {
    Answer fifth;
    ASSERT_TRUE(d.dispatch(name, json::object(), fifth.reply()));
    EXPECT_TRUE(fifth.arrives()) << name << " got no answer while four long commands ran";
  }
  // Polls for up to 60 seconds (6000 times 10 ms), since the threads may take a while to start.
  for (int i = 0; i < 6000 && held.running < 4; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(held.running.load(), 4) << "the four run at once, none waits for another";
  held.release.cancel();
  for (auto& call : long_calls) {
    ASSERT_TRUE(call.arrives());
    EXPECT_EQ(call.future.get().value(), "released");
  }
}

TEST(DispatcherPools, OnTheSerialLaneSyncCommandsLeaveTheCallerFreeAndKeepTheirOrder) {
  boost::asio::thread_pool workers(2);
  Held held;
  Dispatcher d(held.table(), workers, SyncCommands::OnSerialLane);
  Answer first;
  ASSERT_TRUE(d.dispatch("hold_sync", json::object(), first.reply()));
  EXPECT_EQ(first.future.wait_for(0s), std::future_status::timeout)
      << "dispatch returned before the blocked command answered";

  std::mutex mutex;
  std::vector<int> answered;
  std::vector<Answer> later(20);
  for (int n = 0; n < 20; ++n) {
    ASSERT_TRUE(d.dispatch("page_sync", json{{"n", n}}, [&, n, p = later[n].promise](CommandResult r) {
      {
        std::lock_guard lock(mutex);
        // Recorded before the promise is set, so once all twenty answers have arrived the list is
        // complete and can be read without the lock.
        answered.push_back(n);
      }
      p->set_value(std::move(r));
    }));
  }
  // "hold_sync" still occupies the lane's single thread, so the twenty calls are queued and none
  // has recorded its number.
  EXPECT_TRUE(held.order.empty()) << "no sync command overtakes the one still running";
  held.release.cancel();
  ASSERT_TRUE(first.arrives());
  for (auto& answer : later) ASSERT_TRUE(answer.arrives());

  std::vector<int> in_order(20);
  std::iota(in_order.begin(), in_order.end(), 0);
  EXPECT_EQ(held.order, in_order) << "run in call order";
  EXPECT_EQ(answered, in_order) << "answered in call order";
  ASSERT_EQ(held.threads.size(), 1u) << "one lane";
  EXPECT_NE(*held.threads.begin(), std::this_thread::get_id());
}

TEST(DispatcherPools, AfterShutdownEveryCallIsAnsweredThatTheApplicationIsShuttingDown) {
  boost::asio::thread_pool workers(1);
  Held held;
  Dispatcher d(held.table(), workers, SyncCommands::OnSerialLane);
  Answer running;
  ASSERT_TRUE(d.dispatch("hold_async", json::object(), running.reply()));
  // The command must be running, not just queued, before the shutdown starts; a queued one could
  // be refused instead of finished.
  for (int i = 0; i < 6000 && held.running < 1; ++i) std::this_thread::sleep_for(10ms);
  // `shutdown` blocks this thread until the held command ends, so another thread has to release
  // it. The short sleep lets the shutdown begin first.
  std::thread releaser([&] {
    std::this_thread::sleep_for(20ms);
    held.release.cancel();
  });
  d.shutdown();
  releaser.join();
  EXPECT_EQ(running.future.wait_for(0s), std::future_status::ready) << "shutdown waits for running commands";

  // One command for each route: blocking pool, worker pool and serial lane.
  for (const char* name : {"page_async", "page_deferred", "page_sync"}) {
    Answer refused;
    ASSERT_TRUE(d.dispatch(name, json{{"n", 1}}, refused.reply())) << name;
    ASSERT_TRUE(refused.arrives()) << name;
    EXPECT_EQ(refused.future.get().error(), kShuttingDownError) << name;
  }
  Answer unknown;
  // The name is looked up before the closed check, so an unknown one is still handed back and not
  // answered.
  EXPECT_FALSE(d.dispatch("no_such_command", json::object(), unknown.reply()));
}

}  // namespace
}  // namespace kiv
