/*
 * Checks the client view at two levels. The plain tests build snapshots by hand and compare the
 * converted JSON, covering key order, status words and payload defaults. The fixture runs real
 * jobs through a manager and reads them back by id. There a job that blocks until released keeps
 * the others pending, so each state can be observed before the next one begins.
 */
#include "core/audio_prep_view.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "testing/fixtures/recording_events.h"

namespace kiv {
namespace {

JobSnapshot snapshot_with(JobStatus status, json payload) {
  // Fields not set here keep the defaults of `JobSnapshot`; a test that needs a percentage or
  // start and end times sets them afterwards.
  JobSnapshot s;
  s.id = "prep_1";
  s.transcript_id = "t";
  s.kind = JobKind::AudioPrep;
  s.status = status;
  s.payload = std::move(payload);
  s.queued_at = 1000;
  return s;
}

TEST(AudioPrepView, StartsFromTheQueuedPayload) {
  EXPECT_EQ(init_audio_prep_payload().dump(), R"({"error":null,"logs":[],"result":null,"stage":"queued"})");
}

TEST(AudioPrepView, HasElevenKeysInKeyOrderWithThePagesNames) {
  // The braces around "a" and "b" make an array, not an object: nlohmann builds an object only
  // when every element is itself a pair that starts with a string.
  JobSnapshot s = snapshot_with(JobStatus::Done, {{"stage", "done"},
                                                  {"logs", {"a", "b"}},
                                                  {"result", {{"file_path", "/x.mp3"}, {"file_size", 12}}},
                                                  {"error", nullptr}});
  // 80/3 has no exact float. Widening the nearest float to double shows the digits
  // 26.66666603088379, which the expected text spells out, so rounding in the view would fail
  // here.
  s.pct = 80.0f / 3.0f;
  s.started_at = 1001;
  s.ended_at = 1002;
  EXPECT_EQ(job_snapshot_to_audio_prep_client_json(s).dump(),
            R"({"endedAt":1002,"error":null,"jobId":"prep_1","kind":"audioPrep","logs":["a","b"],)"
            R"("progressPercent":26.66666603088379,"queuedAt":1000,)"
            R"("result":{"file_path":"/x.mp3","file_size":12},"stage":"done","startedAt":1001,)"
            R"("status":"completed"})");
}

TEST(AudioPrepView, MapsEveryStatusToThePagesThree) {
  std::vector<std::pair<JobStatus, std::string>> cases = {{JobStatus::Pending, "running"},
                                                          {JobStatus::Running, "running"},
                                                          {JobStatus::Done, "completed"},
                                                          {JobStatus::Failed, "failed"},
                                                          {JobStatus::Cancelled, "failed"}};
  for (auto& [status, shown] : cases)
    EXPECT_EQ(job_snapshot_to_audio_prep_client_json(snapshot_with(status, json::object()))["status"], shown)
        << to_string(status);
}

TEST(AudioPrepView, MissingOrMistypedPayloadKeysGiveTheirDefaults) {
  // One payload with the four values the view must show for it; `what` names the case when a check
  // fails.
  struct Case {
    const char* what;
    json payload;
    json error, logs, result, stage;
  };
  // The last case shows the difference between the keys: "logs" and "result" are taken whatever
  // their type, whereas "error" and "stage" must be strings.
  std::vector<Case> cases = {
      {"empty object", json::object(), nullptr, json::array(), nullptr, ""},
      {"no object at all", "text", nullptr, json::array(), nullptr, ""},
      {"stage not a text", {{"stage", 3}}, nullptr, json::array(), nullptr, ""},
      {"error not a text", {{"error", {{"code", 1}}}}, nullptr, json::array(), nullptr, ""},
      {"logs and result copied whatever they hold", {{"logs", "one"}, {"result", 5}, {"error", "bad"}},
       "bad", "one", 5, ""},
  };
  for (auto& c : cases) {
    json view = job_snapshot_to_audio_prep_client_json(snapshot_with(JobStatus::Running, c.payload));
    EXPECT_EQ(view["error"], c.error) << c.what;
    EXPECT_EQ(view["logs"], c.logs) << c.what;
    EXPECT_EQ(view["result"], c.result) << c.what;
    EXPECT_EQ(view["stage"], c.stage) << c.what;
  }
}

// Holds a manager and a gate: a job that runs `held` stays in its task until `release` opens the
// gate, which then stays open for the rest of the test.
class AudioPrepJobTest : public ::testing::Test {
 protected:
  void release() {
    {
      // Setting the flag under the mutex keeps the waiter from testing it as false and then
      // sleeping through the notification.
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
  }
  JobOutcome held(JobHandle&) {
    std::unique_lock lock(mutex);
    // The predicate covers a release that came before the wait as well as spurious wakeups.
    changed.wait(lock, [&] { return released; });
    return json::object();
  }
  // Takes the status as the events spell it, which is not the view's word: a finished job is
  // "done" here and "completed" in the view.
  void wait_for(const std::string& id, const char* status) {
    ASSERT_TRUE(events.wait_until([&](const auto& all) {
      for (const auto& [name, snapshot] : all)
        if (snapshot.value("id", "") == id && snapshot["status"] == status) return true;
      return false;
    }));
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  testing::RecordingEvents events;
  std::atomic<int64_t> now{5000};
  // Declared last and so destroyed first, while the events, the counter and the gate it uses still
  // exist. The counter gives 5001 on its first call and one more on each later call.
  JobManager jobs{events, 1, [this] { return ++now; }};
};

TEST_F(AudioPrepJobTest, PendingCancelledFinishedAndOtherKindsReadAsThePagePollsThem) {
  // The one slot is taken, so the preparation job stays pending.
  jobs.spawn("t", JobKind::Peaks, [this](JobHandle& h) { return held(h); });
  jobs.spawn_with_id("prep_wait", "t", JobKind::AudioPrep, init_audio_prep_payload(),
                     [](JobHandle&) -> JobOutcome { return json::object(); });
  json pending = *get_audio_prep_job(jobs, "prep_wait");
  EXPECT_EQ(pending["status"], "running");
  EXPECT_EQ(pending["progressPercent"], 0);
  EXPECT_TRUE(pending["startedAt"].is_null());
  EXPECT_EQ(pending["stage"], "queued");

  // The gate is still closed, so this cancels a job whose task has not begun. Its payload is still
  // the initial one, which is why the view shows "failed" with a null error.
  ASSERT_TRUE(jobs.cancel("prep_wait").ok());
  json cancelled = *get_audio_prep_job(jobs, "prep_wait");
  EXPECT_EQ(cancelled["status"], "failed");
  EXPECT_TRUE(cancelled["error"].is_null());
  EXPECT_EQ(cancelled["endedAt"], jobs.get_snapshot("prep_wait")->ended_at.value());

  // This job exists, so the error below comes from the kind check and not from a failed lookup.
  std::string peaks = jobs.spawn("t", JobKind::Peaks, [](JobHandle&) -> JobOutcome { return json::object(); });
  EXPECT_EQ(get_audio_prep_job(jobs, peaks).error(), "audio prep job not found: " + peaks);
  EXPECT_EQ(get_audio_prep_job(jobs, "prep_never").error(), "audio prep job not found: prep_never");

  jobs.spawn_with_id("prep_ok", "t", JobKind::AudioPrep, init_audio_prep_payload(),
                     [](JobHandle& h) -> JobOutcome {
                       // The percentage and the result the view shows are set through the handle;
                       // the object the task returns is empty.
                       h.set_stage("done", 100);
                       h.set_result({{"file_path", "/out.mp3"}, {"file_size", 2048}});
                       return json::object();
                     });
  // Opening the gate must come before the wait, because the blocked job holds the only slot and
  // "prep_ok" cannot start until it returns.
  release();
  wait_for("prep_ok", "done");
  json finished = *get_audio_prep_job(jobs, "prep_ok");
  EXPECT_EQ(finished["status"], "completed");
  EXPECT_EQ(finished["result"], json({{"file_path", "/out.mp3"}, {"file_size", 2048}}));
  EXPECT_EQ(finished["progressPercent"], 100);
}

}  // namespace
}  // namespace kiv
