#include "core/dispatcher.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace kiv {
namespace {

class DispatcherTest : public ::testing::Test {
 protected:
  boost::asio::thread_pool workers{2};
  std::vector<std::string> order;

  Dispatcher make() {
    std::vector<Command> table;
    table.push_back({"echo_sync", CommandKind::Sync, {{"a", ArgType::OptInteger}}, [](const Args& args) -> CommandResult {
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
    return Dispatcher(std::move(table), workers);
  }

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
  for (std::string_view name : {"ECHO_SYNC", "echo_sync ", "", "echo"}) {
    bool answered = false;
    EXPECT_FALSE(d.dispatch(name, json::object(), [&](CommandResult) { answered = true; })) << name;
    EXPECT_FALSE(answered);
  }
}

}  // namespace
}  // namespace kiv
