/*
 * Runs the job manager on real threads with small bodies and compares the snapshots it emits, and
 * those it stores, with what each step should have produced. The tests wait for recorded events
 * instead of sleeping, and hold bodies at gates so that the state between two steps stands still
 * while it is read. A ticking clock makes each reading of the time distinct, which lets start and
 * end times be compared strictly. What a body captures by reference must live until that body has
 * ended, so a test either declares it before the manager or waits for the job before leaving the
 * scope. The tests at the end cover names, payload merging and ids.
 */
#include "core/jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "core/process.h"

#include "testing/fixtures/recording_events.h"

namespace kiv {
namespace {

using testing::RecordingEvents;

// Holds a body until the test lets it go.
class Gate {
 public:
  // A gate stays open for good: a later wait() returns at once, and opening it again changes
  // nothing.
  void open() {
    {
      // Setting the flag under the mutex keeps a waiter from testing it, finding it closed and
      // then missing the notification.
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers both a gate opened before the wait began and a wakeup without a
    // notification.
    changed_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// The snapshots emitted for one job, in emit order.
std::vector<json> events_of(const std::vector<RecordingEvents::Event>& events, const std::string& id) {
  std::vector<json> found;
  // The name is tested first because value() throws on a payload that is no object, so payloads of
  // other events are not looked into.
  for (const auto& [name, payload] : events)
    if (name == kJobProgressEvent && payload.value("id", "") == id) found.push_back(payload);
  return found;
}

// The fixture's members are destroyed after the locals of a test, so the event sink and the
// clock's counter outlive a manager declared in the test body.
class JobsTest : public ::testing::Test {
 protected:
  // Every reading of the clock is one millisecond later than the last.
  JobClock clock = [this] { return ++now; };

  // The qualified call is needed because this member hides the free function of the same name.
  std::vector<json> events_of(const std::string& id) { return kiv::events_of(events.events(), id); }

  // Waits until the job has emitted `count` events.
  void wait_for_events(const std::string& id, std::size_t count) {
    // A failed ASSERT leaves only this helper, not the test that called it. The count is a
    // minimum, so events that arrive later do no harm.
    ASSERT_TRUE(events.wait_until(
        [&](const auto& all) { return kiv::events_of(all, id).size() >= count; }))
        << id << " emitted " << events_of(id).size() << " of " << count << " events";
  }

  // Waits until the job has emitted a snapshot with this status.
  void wait_for_status(const std::string& id, std::string_view status) {
    // The whole history of the job is searched, not its latest event, so waiting for "running"
    // also succeeds when the job has already moved on to "done".
    ASSERT_TRUE(events.wait_until([&](const auto& all) {
      for (const auto& e : kiv::events_of(all, id))
        if (e["status"] == status) return true;
      return false;
    })) << id << " never became " << status;
  }

  // Atomic because the clock is read both by the test's thread and by the workers. The first
  // reading is 1001.
  std::atomic<int64_t> now{1000};
  RecordingEvents events;
};

std::vector<std::string> statuses(const std::vector<json>& snapshots) {
  std::vector<std::string> out;
  for (const auto& s : snapshots) out.push_back(s["status"]);
  return out;
}

// Six jobs compete for four slots: jobs 0 to 3 run, 4 and 5 wait, and opening gate 0 must let in
// job 4 and leave job 5 pending.
TEST_F(JobsTest, FourRunAtOnceAndWaitingJobsStartInTheOrderTheyWereStarted) {
  // Declared before the manager so that the gates are destroyed after it. The vector gets its full
  // size at once because a gate holds a mutex and cannot be moved.
  std::vector<Gate> gates(6);
  JobManager jobs(events, 4, clock);
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i)
    ids.push_back(jobs.spawn("t", JobKind::Peaks, [&gates, i](JobHandle&) -> JobOutcome {
      gates[i].wait();
      return json::object();
    }));
  // Once all four have reported "running" and are held at their gates, no slot is free, so the
  // pending checks below cannot race with a start.
  for (int i = 0; i < 4; ++i) wait_for_status(ids[i], "running");

  for (int i = 4; i < 6; ++i) {
    EXPECT_EQ(jobs.get_snapshot(ids[i])->status, JobStatus::Pending) << "job " << i;
    EXPECT_EQ(statuses(events_of(ids[i])), std::vector<std::string>{"pending"}) << "job " << i;
  }

  gates[0].open();
  wait_for_status(ids[4], "running");
  EXPECT_EQ(jobs.get_snapshot(ids[5])->status, JobStatus::Pending)
      << "the first waiting job takes the freed slot";

  // Gate 0 is opened a second time here, which has no effect.
  for (auto& gate : gates) gate.open();
  for (const auto& id : ids) wait_for_status(id, "done");
  for (const auto& id : ids) {
    auto seen = events_of(id);
    EXPECT_EQ(statuses(seen), (std::vector<std::string>{"pending", "running", "done"})) << id;
    EXPECT_EQ(seen.front()["pct"], 0);
    EXPECT_TRUE(seen.front()["startedAt"].is_null());
  }
}

// Each of the four handle calls must give an event of its own, with the payload as it stood right
// after that call.
TEST_F(JobsTest, OneJobReportsEveryChangeInOrderWithItsTimes) {
  JobManager jobs(events, 4, clock);
  std::string id = jobs.spawn_with_id("prep_1", "t", JobKind::AudioPrep, json{{"stage", "queued"}},
                                      [](JobHandle& handle) -> JobOutcome {
                                        handle.set_stage("converting", 40);
                                        handle.append_log("convert 1/1");
                                        handle.set_result(json{{"file_path", "/o.mp3"}});
                                        handle.set_error("not fatal");
                                        return json{{"extra", 1}};
                                      });
  EXPECT_EQ(id, "prep_1");
  wait_for_status(id, "done");

  auto seen = events_of(id);
  // One event for pending, one for running, four for the handle calls and one for the end.
  ASSERT_EQ(seen.size(), 7u);
  std::vector<std::pair<std::string, json>> expected = {
      {"pending", {{"stage", "queued"}}},
      {"running", {{"stage", "queued"}}},
      {"running", {{"stage", "converting"}}},
      {"running", {{"stage", "converting"}, {"logs", {"convert 1/1"}}}},
      {"running", {{"stage", "converting"}, {"logs", {"convert 1/1"}}, {"result", {{"file_path", "/o.mp3"}}}}},
      {"running",
       {{"stage", "converting"}, {"logs", {"convert 1/1"}}, {"result", {{"file_path", "/o.mp3"}}},
        {"error", "not fatal"}}},
      {"done",
       {{"stage", "converting"}, {"logs", {"convert 1/1"}}, {"result", {{"file_path", "/o.mp3"}}},
        {"error", "not fatal"}, {"extra", 1}}},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(seen[i]["status"], expected[i].first) << "event " << i;
    EXPECT_EQ(seen[i]["payload"], expected[i].second) << "event " << i;
  }
  // Event 2 comes from set_stage. Success then raises the percentage to 100, although the body
  // last reported 40.
  EXPECT_EQ(seen[2]["pct"], 40);
  EXPECT_EQ(seen.back()["pct"], 100);

  const json& last = seen.back();
  EXPECT_LT(last["queuedAt"].get<int64_t>(), last["startedAt"].get<int64_t>());
  EXPECT_LT(last["startedAt"].get<int64_t>(), last["endedAt"].get<int64_t>());
  // Converting to plain json drops the field order, so this compares contents only: the stored
  // snapshot equals the last one emitted.
  EXPECT_EQ(last, json(snapshot_json(*jobs.get_snapshot(id))));
}

// Success sets the percentage to 100 and merges the returned value, while failure keeps the
// percentage and adds "error" to the payload. An exception counts as a failure with its what() as
// the text.
TEST_F(JobsTest, TheOutcomeOfTheBodyDecidesTheEnd) {
  struct Case {
    const char* what;
    JobBody body;
    JobStatus status;
    float pct;
    json payload;
  };
  const json start = {{"stage", "s"}};
  std::vector<Case> cases = {
      {"null leaves the payload", [](JobHandle&) -> JobOutcome { return json(nullptr); },
       JobStatus::Done, 100, start},
      {"an object is merged one level deep",
       [](JobHandle&) -> JobOutcome { return json{{"stage", {{"deep", 1}}}, {"ok", true}}; },
       JobStatus::Done, 100, {{"stage", {{"deep", 1}}}, {"ok", true}}},
      {"a text replaces the payload", [](JobHandle&) -> JobOutcome { return json("text"); },
       JobStatus::Done, 100, "text"},
      {"an error is recorded and keeps the percentage",
       [](JobHandle& h) -> JobOutcome {
         // Moves the job to 50 and replaces the stage "s", so the failed snapshot shows that both
         // survive the error.
         h.set_stage("half", 50);
         return err("ffmpeg failed");
       },
       JobStatus::Failed, 50, {{"stage", "half"}, {"error", "ffmpeg failed"}}},
      {"a throwing body fails its job",
       [](JobHandle&) -> JobOutcome { throw std::runtime_error("boom"); }, JobStatus::Failed, 0,
       {{"stage", "s"}, {"error", "boom"}}},
  };
  JobManager jobs(events, 4, clock);
  for (auto& c : cases) {
    // The description serves as the job's id, so it must differ between cases; otherwise the wait
    // below could be satisfied by the events of an earlier case.
    std::string id = jobs.spawn_with_id(c.what, "t", JobKind::Ffprobe, start, c.body);
    wait_for_status(id, c.status == JobStatus::Done ? "done" : "failed");
    auto snapshot = *jobs.get_snapshot(id);
    EXPECT_EQ(snapshot.pct, c.pct) << c.what;
    EXPECT_EQ(snapshot.payload, c.payload) << c.what;
    EXPECT_TRUE(snapshot.ended_at) << c.what;
  }
}

// The body makes one call and then stops at a gate, so the snapshot is read before the end of the
// job can raise the percentage to 100.
TEST_F(JobsTest, HandleCallsFollowThePayloadRules) {
  struct Case {
    const char* what;
    json payload;
    std::function<void(JobHandle&)> call;
    float pct;
    json expected;
  };
  std::vector<Case> cases = {
      {"a log creates the list", json::object(), [](JobHandle& h) { h.append_log("one"); }, 0,
       {{"logs", {"one"}}}},
      {"a log joins the list", {{"logs", {"a"}}}, [](JobHandle& h) { h.append_log("b"); }, 0,
       {{"logs", {"a", "b"}}}},
      {"a log is dropped when logs is no list", {{"logs", 3}},
       [](JobHandle& h) { h.append_log("b"); }, 0, {{"logs", 3}}},
      {"a log is dropped on a payload that is no object", "text",
       [](JobHandle& h) { h.append_log("b"); }, 0, "text"},
      {"a result is dropped on a payload that is no object", json::array(),
       [](JobHandle& h) { h.set_result(1); }, 0, json::array()},
      {"an error is dropped on a payload that is no object", 7,
       [](JobHandle& h) { h.set_error("e"); }, 0, 7},
      {"a stage below 0 stores 0", json::object(), [](JobHandle& h) { h.set_stage("a", -5); }, 0,
       {{"stage", "a"}}},
      {"a stage above 100 stores 100", json::object(),
       [](JobHandle& h) { h.set_stage("a", 250); }, 100, {{"stage", "a"}}},
      {"a stage replaces a payload that is no object", "text",
       [](JobHandle& h) { h.set_stage("a", 12.5f); }, 12.5f, {{"stage", "a"}}},
  };
  JobManager jobs(events, 4, clock);
  for (auto& c : cases) {
    // Each case has its own gate, and the wait for "done" at the bottom of the loop keeps it alive
    // until the body has passed it.
    Gate measured;
    std::string id = jobs.spawn_with_id(c.what, "t", JobKind::Peaks, c.payload,
                                        [&](JobHandle& h) -> JobOutcome {
                                          c.call(h);
                                          measured.wait();
                                          return json(nullptr);
                                        });
    // The third event, after pending and running, is the one the call emits. It also comes when
    // the call was dropped and the payload is unchanged, as with "logs" set to 3.
    wait_for_events(id, 3);
    auto snapshot = *jobs.get_snapshot(id);
    EXPECT_EQ(snapshot.pct, c.pct) << c.what;
    EXPECT_EQ(snapshot.payload, c.expected) << c.what;
    EXPECT_EQ(events_of(id)[2]["payload"], c.expected) << c.what << ": the call emits its change";
    measured.open();
    wait_for_status(id, "done");
  }
}

// With 81 finished jobs, registering one more removes the job that ended first, leaving 80
// finished ones plus the new one.
TEST_F(JobsTest, ANewJobPrunesTheOldestFinishedJobsOfItsTranscriptBeyondEighty) {
  JobManager jobs(events, 4, clock);
  auto finish = [&](const std::string& transcript, int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i)
      ids.push_back(jobs.spawn(transcript, JobKind::Peaks,
                               [i](JobHandle&) -> JobOutcome {
                                 // Every third job fails, 27 of the 81, so failed jobs are counted
                                 // among the finished ones as well as done ones.
                                 if (i % 3 == 0) return err("failed on purpose");
                                 return json::object();
                               }));
    for (const auto& id : ids)
      ASSERT_TRUE(events.wait_until([&](const auto& all) {
        // The job is over when its latest event says so; the check for an empty list guards back()
        // before the first event has arrived.
        auto seen = kiv::events_of(all, id);
        return !seen.empty() && (seen.back()["status"] == "done" || seen.back()["status"] == "failed");
      }));
  };
  // While these 81 are being registered, at most 80 others of the transcript can have finished, so
  // nothing is pruned yet.
  finish("t", 81);
  finish("other", 81);
  auto finished = jobs.list_for_transcript("t");
  ASSERT_EQ(finished.size(), 81u);
  // Four jobs run at once, so the first to end need not be the first spawned; the oldest is found
  // by its end time. All of these jobs have finished, so ended_at is set.
  auto oldest = std::min_element(finished.begin(), finished.end(), [](const auto& a, const auto& b) {
    return *a.ended_at < *b.ended_at;
  });
  const std::string oldest_id = oldest->id;

  // Keeps the new job unfinished while the list is counted.
  Gate hold;
  std::string fresh = jobs.spawn("t", JobKind::Peaks, [&](JobHandle&) -> JobOutcome {
    hold.wait();
    return json::object();
  });
  auto kept = jobs.list_for_transcript("t");
  EXPECT_EQ(kept.size(), 81u) << "80 finished and the new one";
  EXPECT_FALSE(jobs.get_snapshot(oldest_id)) << "the oldest finished job is gone";
  EXPECT_TRUE(jobs.get_snapshot(fresh));
  EXPECT_EQ(jobs.list_for_transcript("other").size(), 81u) << "other transcripts keep theirs";

  hold.open();
  wait_for_status(fresh, "done");
  // There are now 81 finished jobs, one over the bound, and they stay until the next registration
  // for this transcript.
  EXPECT_EQ(jobs.list_for_transcript("t").size(), 81u) << "only a registration prunes";
}

TEST_F(JobsTest, CancellingAPendingJobEndsItBeforeItsBodyRuns) {
  // One slot: the tasks run strictly one after another, so once the last job
  // is done the cancelled job's task has been and gone.
  JobManager jobs(events, 1, clock);
  Gate release;
  // Written by a worker and read by the test's thread.
  std::atomic<bool> body_ran{false};
  std::string first = jobs.spawn("t", JobKind::Peaks, [&](JobHandle&) -> JobOutcome {
    release.wait();
    return json::object();
  });
  std::string cancelled = jobs.spawn("t", JobKind::Peaks, [&](JobHandle&) -> JobOutcome {
    body_ran = true;
    return json::object();
  });
  std::string last = jobs.spawn("t", JobKind::Peaks, [](JobHandle&) -> JobOutcome { return json::object(); });
  wait_for_status(first, "running");

  ASSERT_TRUE(jobs.cancel(cancelled).ok());
  auto snapshot = *jobs.get_snapshot(cancelled);
  EXPECT_EQ(snapshot.status, JobStatus::Cancelled);
  EXPECT_TRUE(snapshot.ended_at);

  release.open();
  wait_for_status(last, "done");
  EXPECT_FALSE(body_ran);
  // There is no third event: the task of a job cancelled while pending passes without emitting
  // anything, unlike that of a job cancelled while running.
  EXPECT_EQ(statuses(events_of(cancelled)), (std::vector<std::string>{"pending", "cancelled"}));
}

// Cancelling does not interrupt a body that ignores its token. Its handle calls still change and
// emit the snapshot, but the status stays cancelled and the returned value is dropped.
TEST_F(JobsTest, CancellingARunningJobKeepsItCancelledWhileItsBodyRunsToTheEnd) {
  JobManager jobs(events, 4, clock);
  Gate cancelled_now;
  std::atomic<bool> body_saw_cancel{false};
  std::string id = jobs.spawn_with_id("j", "t", JobKind::Peaks, json{{"stage", "queued"}},
                                      [&](JobHandle& h) -> JobOutcome {
                                        // Holds the body until the cancel has taken effect, so the
                                        // stage and log calls below are certain to come after it.
                                        cancelled_now.wait();
                                        body_saw_cancel = h.cancelled();
                                        h.set_stage("late", 50);
                                        h.append_log("after the cancel");
                                        return json{{"result", "ignored"}};
                                      });
  wait_for_status(id, "running");
  ASSERT_TRUE(jobs.cancel(id).ok());
  EXPECT_EQ(jobs.get_snapshot(id)->status, JobStatus::Cancelled);
  cancelled_now.open();

  // Waiting for the status would return too early, as the third event already says "cancelled".
  // The six are pending, running, the cancel, the stage, the log line and the end of the body.
  wait_for_events(id, 6);
  auto seen = events_of(id);
  EXPECT_EQ(statuses(seen), (std::vector<std::string>{"pending", "running", "cancelled", "cancelled",
                                                      "cancelled", "cancelled"}));
  EXPECT_EQ(seen[3]["payload"]["stage"], "late") << "stage calls still show";
  EXPECT_EQ(seen[4]["payload"]["logs"], json({"after the cancel"})) << "log calls still show";
  EXPECT_EQ(seen[5], seen[4]) << "the end sends the unchanged snapshot once more";
  EXPECT_EQ(seen[5]["pct"], 50);
  EXPECT_FALSE(seen[5]["payload"].contains("result"));
  EXPECT_TRUE(body_saw_cancel);
}

TEST_F(JobsTest, CancelRefusesUnknownAndFinishedJobsAndRepeatsOnCancelledOnes) {
  Gate hold;  // outlives the manager, which waits for the body holding it
  JobManager jobs(events, 4, clock);
  EXPECT_EQ(jobs.cancel("nope").error(), "job not found: nope");

  std::string done = jobs.spawn("t", JobKind::Peaks, [](JobHandle&) -> JobOutcome { return json::object(); });
  std::string failed = jobs.spawn("t", JobKind::Peaks, [](JobHandle&) -> JobOutcome { return err("no"); });
  // Both jobs must have finished first, since a cancel that came earlier would succeed.
  wait_for_status(done, "done");
  wait_for_status(failed, "failed");
  EXPECT_EQ(jobs.cancel(done).error(), "job already finished");
  EXPECT_EQ(jobs.cancel(failed).error(), "job already finished");

  std::string running = jobs.spawn("t", JobKind::Peaks, [&](JobHandle&) -> JobOutcome {
    hold.wait();
    return json::object();
  });
  ASSERT_TRUE(jobs.cancel(running).ok());
  // The body is still held while both end times are read, so only the second cancel can have moved
  // the value.
  const int64_t first_end = *jobs.get_snapshot(running)->ended_at;
  ASSERT_TRUE(jobs.cancel(running).ok());
  EXPECT_GT(*jobs.get_snapshot(running)->ended_at, first_end) << "a second cancel moves endedAt";
  hold.open();
}

TEST_F(JobsTest, StatusListsTheSnapshotsOfOneTranscriptWithAllKeysInFieldOrder) {
  Gate hold;  // outlives the manager, which waits for the body holding it
  JobManager jobs(events, 4, clock);
  EXPECT_EQ(jobs_status(jobs, "none").dump(), "[]");

  // The payload is given with "z" before "b" so that the sorted output below can be told from the
  // order of insertion.
  jobs.spawn_with_id("a", "t", JobKind::ChannelSplit, json{{"z", 1}, {"b", 2}}, [&](JobHandle&) -> JobOutcome {
    hold.wait();
    return json::object();
  });
  // Belongs to another transcript and must not show up in the list for "t".
  jobs.spawn_with_id("b", "elsewhere", JobKind::Peaks, json::object(),
                     [](JobHandle&) -> JobOutcome { return json::object(); });
  auto listed = jobs_status(jobs, "t");
  ASSERT_EQ(listed.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : listed[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "transcriptId", "kind", "status", "pct", "payload",
                                            "queuedAt", "startedAt", "endedAt"}));
  // The snapshot's own fields keep their order of insertion, but the payload is plain json, which
  // sorts its keys.
  EXPECT_EQ(listed[0]["payload"].dump(), R"({"b":2,"z":1})") << "run-time objects in key order";
  EXPECT_TRUE(listed[0]["endedAt"].is_null());
  // Without this the manager's destructor would wait forever, because the body does not watch its
  // token.
  hold.open();
}

TEST_F(JobsTest, ProgressEventsCarryTheSnapshotInFieldOrder) {
  JobManager jobs(events, 4, clock);
  jobs.spawn_with_id("a", "t", JobKind::Peaks, json::object(), [](JobHandle&) -> JobOutcome { return json::object(); });
  wait_for_status("a", "done");
  // The raw texts are examined because plain json values sort their keys, and the order as sent
  // would be lost.
  for (const auto& text : events.payload_texts()) {
    ASSERT_TRUE(text.starts_with(R"({"id":"a","transcriptId":"t","kind":"peaks","status":)")) << text;
    EXPECT_NE(text.find(R"(,"queuedAt":)"), std::string::npos);
    EXPECT_LT(text.find("\"payload\""), text.find("\"queuedAt\"")) << text;
  }
}

TEST_F(JobsTest, AfterShutdownTheManagerStaysReadableAndRefusesNewJobs) {
  // The body and its follow-up job use these three locals, so they are declared before the manager
  // and outlive it.
  Gate hold;
  std::atomic<bool> late_ran{false};
  std::string late;
  JobManager jobs(events, 4, clock);
  std::thread closer;
  jobs.spawn_with_id("first", "t", JobKind::ChannelSplit, json::object(), [&](JobHandle&) -> JobOutcome {
    hold.wait();
    // A body still running at shutdown starts a follow-up job, as the
    // import's probe does with the split.
    late = jobs.spawn("t", JobKind::Peaks, [&](JobHandle&) -> JobOutcome {
      late_ran = true;
      return json::object();
    });
    return json::object();
  });
  wait_for_status("first", "running");
  // Shutdown blocks until the body ends, and the body waits for a gate that this thread has yet to
  // open, so it needs a thread of its own.
  closer = std::thread([&] { jobs.shutdown(); });
  while (!jobs.is_shut_down()) std::this_thread::yield();
  // Opened only after the closed flag is visible, so the follow-up job is certain to be spawned
  // after shutdown began.
  hold.open();
  // The join also makes `late` readable here: shutdown has waited for the body that wrote it.
  closer.join();
  jobs.shutdown();
  EXPECT_FALSE(late_ran);
  auto snapshot = jobs.get_snapshot(late);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->status, JobStatus::Cancelled);
  EXPECT_EQ(snapshot->payload["error"], "the application is shutting down");
  // Shutdown cancels the token of a running job but does not mark the job cancelled, so a body
  // that still succeeds is recorded as done.
  EXPECT_EQ(jobs.get_snapshot("first")->status, JobStatus::Done);
}

// A body whose child process runs until the job's token stops it; the
// marker tells the test the child is running.
struct SleepingChild {
  SleepingChild() {
    // mkdtemp writes the final name into this buffer, so it must be a writable array. Each
    // instance gets a directory of its own, and no marker from another run can be mistaken for
    // this one's.
    char pattern[] = "/tmp/kiv-jobs-XXXXXX";
    dir = mkdtemp(pattern);
  }
  ~SleepingChild() { std::filesystem::remove_all(dir); }

  // The callable holds `this`, so the object has to outlive the job that runs it.
  JobBody body() {
    return [this](JobHandle& h) -> JobOutcome {
      // The path is passed as $1, which spares quoting it inside the script; the second "sh" fills
      // $0. With exec the shell becomes the sleep itself, so terminating that one process leaves
      // no sleeping child behind.
      auto exit = run_status({"sh", "-c", "touch \"$1\"; exec sleep 600", "sh", (dir / "started").string()},
                             h.cancel_token());
      if (exit) child_cancelled = exit->cancelled;
      // Set after child_cancelled, so a reader that sees `ended` also sees the final value of the
      // other flag.
      ended = true;
      return err("the split was cancelled");
    };
  }
  bool wait_started() {
    // Gives up after 6000 rounds of 10 ms, about a minute, so that a child that never starts fails
    // the test instead of hanging it.
    for (int i = 0; i < 6000; ++i) {
      if (std::filesystem::exists(dir / "started")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::filesystem::path dir;
  std::atomic<bool> child_cancelled{false};
  std::atomic<bool> ended{false};
};

TEST_F(JobsTest, CancellingARunningJobTerminatesItsChildProcess) {
  JobManager jobs(events, 4, clock);
  SleepingChild child;
  std::string id = jobs.spawn("t", JobKind::ChannelSplit, child.body());
  // Cancelling before the child runs could catch the job still pending, and then the body would
  // never start.
  ASSERT_TRUE(child.wait_started());
  ASSERT_TRUE(jobs.cancel(id).ok());
  // The task's last event comes once the body has ended: the child did not
  // sleep its ten minutes.
  wait_for_events(id, 4);
  // The four events are pending, running, the cancel and the resend at the end, so both flags are
  // settled by now.
  EXPECT_TRUE(child.ended);
  EXPECT_TRUE(child.child_cancelled);
  auto snapshot = jobs.get_snapshot(id);
  EXPECT_EQ(snapshot->status, JobStatus::Cancelled);
  EXPECT_FALSE(snapshot->payload.contains("error")) << "the outcome of a cancelled job is not recorded";
}

// The limit of one keeps the second job waiting behind the sleeping child, so shutdown meets a
// running and a pending job at once.
TEST_F(JobsTest, ShutdownStopsTheChildrenOfRunningJobsAndAbandonsPendingOnes) {
  auto jobs = std::make_unique<JobManager>(events, 1, clock);
  SleepingChild child;
  std::string running = jobs->spawn("t", JobKind::ChannelSplit, child.body());
  std::atomic<bool> pending_ran{false};
  std::string pending = jobs->spawn("t", JobKind::Peaks, [&](JobHandle&) -> JobOutcome {
    pending_ran = true;
    return json::object();
  });
  ASSERT_TRUE(child.wait_started());
  // Running shutdown elsewhere lets the wait be bounded: 60 seconds is far below the child's 600,
  // so a shutdown that merely sits out the sleep is reported.
  auto closing = std::async(std::launch::async, [&] { jobs->shutdown(); });
  ASSERT_EQ(closing.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "shutdown waited for a child that nobody stopped";
  EXPECT_TRUE(child.ended) << "shutdown returns after the body";
  EXPECT_TRUE(child.child_cancelled);
  EXPECT_FALSE(pending_ran);
  // An abandoned job keeps its pending status, whereas a job spawned after shutdown is recorded as
  // cancelled.
  EXPECT_EQ(jobs->get_snapshot(pending)->status, JobStatus::Pending);
}

TEST(JobNames, KindsAndStatusesHaveTheirPageNames) {
  // The two tables are kept by hand: a new enumerator is not checked until it is added here.
  std::vector<std::pair<JobKind, std::string>> kinds = {
      {JobKind::AudioPrep, "audioPrep"},       {JobKind::Peaks, "peaks"},
      {JobKind::ChannelSplit, "channelSplit"}, {JobKind::Ffprobe, "ffprobe"},
      {JobKind::LibraryCopy, "libraryCopy"},   {JobKind::RecipeStep, "recipeStep"},
      {JobKind::WhisperxPrediction, "whisperxPrediction"}};
  for (auto& [kind, name] : kinds) EXPECT_EQ(to_string(kind), name);
  std::vector<std::pair<JobStatus, std::string>> statuses = {
      {JobStatus::Pending, "pending"}, {JobStatus::Running, "running"}, {JobStatus::Done, "done"},
      {JobStatus::Failed, "failed"},   {JobStatus::Cancelled, "cancelled"}};
  for (auto& [status, name] : statuses) EXPECT_EQ(to_string(status), name);
}

// In the second case the patch's "b" replaces the old object whole, so {"x":1} disappears instead
// of being joined with {"y":2}, while "a" stays because the patch does not name it.
TEST(MergePayload, PatchesObjectsOneLevelDeepAndReplacesAnythingElse) {
  struct Case {
    json target, patch, expected;
  };
  for (auto& c : std::vector<Case>{
           {{{"a", 1}}, nullptr, {{"a", 1}}},
           {{{"a", 1}, {"b", {{"x", 1}}}}, {{"b", {{"y", 2}}}, {"c", 3}}, {{"a", 1}, {"b", {{"y", 2}}}, {"c", 3}}},
           {{{"a", 1}}, json::array({1}), json::array({1})},
           {"text", {{"a", 1}}, {{"a", 1}}},
       }) {
    // The merge works in place, so it gets a copy and the failure message can still show the
    // original target.
    json target = c.target;
    merge_payload_into(target, c.patch);
    EXPECT_EQ(target, c.expected) << c.target << " + " << c.patch;
  }
}

TEST(JobIds, SpawnedIdsAreJobAndALowerCaseVersionFourUuid) {
  RecordingEvents events;
  JobManager jobs(events, 1);
  std::string id = jobs.spawn("", JobKind::Peaks, [](JobHandle&) -> JobOutcome { return json(nullptr); });
  // The prefix "job_" and then 32 hex digits with 4 hyphens.
  ASSERT_EQ(id.size(), 4u + 36u);
  EXPECT_EQ(id.substr(0, 4), "job_");
  const std::string uuid = id.substr(4);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    // These positions split the digits into groups of 8, 4, 4, 4 and 12.
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(uuid[i], '-') << uuid;
    else
      EXPECT_TRUE(std::isxdigit(uuid[i]) && !std::isupper(uuid[i])) << uuid;
  }
  // The first digit of the third group is the UUID's version.
  EXPECT_EQ(uuid[14], '4') << uuid;
  // The first digit of the fourth group carries the variant: its top two bits are 10, which leaves
  // 8, 9, a or b.
  EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
  // Needs no wait: the null outcome leaves the payload {} whether or not the body has run yet.
  EXPECT_EQ(jobs.get_snapshot(id)->payload, json::object());
}

}  // namespace
}  // namespace kiv
