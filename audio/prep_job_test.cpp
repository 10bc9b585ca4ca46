/*
 * Runs real preparation jobs on small generated audio files and checks what they report. JobEvents
 * is the sink the JobManager sends its events to; it stores them under a mutex, and PrepJob::run
 * starts a job and blocks until a finished snapshot of it arrives. The tests then read the ordered
 * snapshots for status, stages, log lines and result.
 */
#include "audio/prep_job.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "core/events.h"
#include "testing/fixtures/ffmpeg_fixture.h"
#include "testing/fixtures/temp_home.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Keeps every snapshot of every job and lets a test wait for a job's end.
class JobEvents : public EventSink {
 public:
  // The mutex is needed because jobs emit from their own threads while the test thread waits and
  // reads.
  void emit(const std::string& name, const nlohmann::ordered_json& ordered) override {
    const json payload(ordered);
    std::lock_guard lock(mutex_);
    if (name == kJobProgressEvent) snapshots_.push_back(payload);
    changed_.notify_all();
  }
  std::vector<json> wait_finished(const std::string& id) {
    std::unique_lock lock(mutex_);
    // The condition searches all stored snapshots, so a job that finished before the wait began is
    // found at once and no wake-up can be missed.
    changed_.wait(lock, [&] {
      for (const auto& s : snapshots_)
        if (s["id"] == id && (s["status"] == "done" || s["status"] == "failed")) return true;
      return false;
    });
    // Copies are returned, so the test can read them without the lock while other events arrive.
    std::vector<json> mine;
    for (const auto& s : snapshots_)
      if (s["id"] == id) mine.push_back(s);
    return mine;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json> snapshots_;
};

class PrepJob : public ::testing::Test {
 protected:
  void SetUp() override {
    // Output made without a transcript goes below the temporary directory, so this keeps it inside
    // the test's own home.
    setenv("TMPDIR", (home.root() / "tmp").c_str(), 1);
    fs::create_directories(home.root() / "tmp");
  }
  std::vector<json> run(const std::vector<std::string>& paths, std::optional<std::string> transcript) {
    auto started = start_audio_prep_job(jobs, paths, transcript);
    EXPECT_TRUE(started.ok());
    const std::string id = (*started)["jobId"];
    EXPECT_TRUE(id.starts_with("prep_"));
    // "prep_" has 5 characters and a UUID in text form 36, which makes 41.
    EXPECT_EQ(id.size(), 41u);
    return events.wait_finished(id);
  }
  // Reduces the snapshots to their stage changes: a run of equal stage and percentage pairs counts
  // once, so extra events such as log lines do not disturb a comparison.
  static std::vector<std::pair<std::string, double>> stages(const std::vector<json>& snapshots) {
    std::vector<std::pair<std::string, double>> seen;
    for (const auto& s : snapshots) {
      std::pair<std::string, double> stage{s["payload"].value("stage", ""), s["pct"].get<double>()};
      if (seen.empty() || seen.back() != stage) seen.push_back(stage);
    }
    return seen;
  }
  // The order matters: jobs is built from events, and members are destroyed in reverse, so the
  // manager goes first while its sink and the home still exist.
  testing::TempHome home;
  JobEvents events;
  JobManager jobs{events, 4};
};

TEST_F(PrepJob, ASingleMp3PassesThroughWithFourLogLines) {
  auto mp3 = testing::make_sine(home.root() / "one.mp3", 1, 44100, 1, {"-c:a", "libmp3lame"});
  auto snapshots = run({mp3.string()}, std::nullopt);
  const json& last = snapshots.back();
  EXPECT_EQ(last["status"], "done");
  EXPECT_EQ(last["payload"]["result"], (json{{"file_path", mp3.string()}, {"file_size", fs::file_size(mp3)}}));
  const auto& logs = last["payload"]["logs"];
  // One line each for queued, convert, concatenating and completed; the concatenating line is
  // written even when there is nothing to join.
  ASSERT_EQ(logs.size(), 4u);
  EXPECT_TRUE(logs[0].get<std::string>().ends_with("] queued 1 file(s)"));
  EXPECT_TRUE(logs[1].get<std::string>().ends_with("] convert 1/1: " + mp3.string()));
  EXPECT_TRUE(logs[2].get<std::string>().ends_with("] concatenating 1 file(s)"));
  EXPECT_TRUE(logs[3].get<std::string>().ends_with("] completed"));
  EXPECT_EQ(stages(snapshots).back(), (std::pair<std::string, double>{"done", 100}));
  EXPECT_EQ(snapshots.front()["status"], "pending") << "the registration is the first event";
}

TEST_F(PrepJob, ConvertsRecordingsIntoTheTranscriptFolderThenJoins) {
  // The tone is created under a .wav name and then renamed, so the file holds valid audio and the
  // upper-case extension shows that case is ignored.
  auto trm = testing::make_sine(home.root() / "A.wav", 2, 22050, 2);
  fs::rename(trm, home.root() / "A.TRM");
  auto m4a = testing::make_sine(home.root() / "b.m4a", 1, 44100, 1, {"-c:a", "aac"});
  auto snapshots = run({(home.root() / "A.TRM").string(), m4a.string()}, "t7");
  const json& last = snapshots.back();
  ASSERT_EQ(last["status"], "done") << last.dump();
  EXPECT_TRUE(fs::exists(home.root() / "data" / "Kivaro" / "t7" / "converted" / "A.mp3"));
  EXPECT_TRUE(fs::exists(home.root() / "data" / "Kivaro" / "t7" / "converted" / "b.mp3"));
  // Two seconds and one second joined give 3; the tolerance leaves room for the padding that lossy
  // encoding adds.
  EXPECT_NEAR(testing::probe(last["payload"]["result"]["file_path"].get<std::string>()).duration, 3, 0.2);
  // The second of two files starts at 80 * 1 / 2 = 40.
  std::vector<std::pair<std::string, double>> expected = {
      {"queued", 0}, {"converting", 0}, {"converting", 40}, {"concatenating", 85}, {"done", 100}};
  auto seen = stages(snapshots);
  // The registration snapshot comes before the first set_stage, so entries without a stage are
  // dropped before comparing.
  seen.erase(std::remove_if(seen.begin(), seen.end(), [](const auto& s) { return s.first.empty(); }), seen.end());
  EXPECT_EQ(seen, expected);
}

TEST_F(PrepJob, TheFirstFailedConversionEndsTheJob) {
  auto good = testing::make_sine(home.root() / "good.m4a", 1, 44100, 1, {"-c:a", "aac"});
  std::ofstream(home.root() / "broken.trm") << "not audio";
  // The broken file comes first on purpose: the good one must then never be converted, which the
  // missing good.mp3 confirms below.
  auto snapshots = run({(home.root() / "broken.trm").string(), good.string()}, std::nullopt);
  const json& last = snapshots.back();
  EXPECT_EQ(last["status"], "failed");
  EXPECT_EQ(last["payload"]["error"], "ffmpeg exited with code: Some(1)");
  EXPECT_EQ(last["payload"]["stage"], "converting");
  EXPECT_TRUE(last["payload"]["logs"].back().get<std::string>().ends_with("] failed: ffmpeg exited with code: Some(1)"));
  EXPECT_FALSE(fs::exists(home.root() / "tmp" / "kiv_outputs" / "good.mp3"));
  // An empty list fails in the call itself, so there is no job to wait for.
  EXPECT_EQ(start_audio_prep_job(jobs, {}, std::nullopt).error(), "No files provided");
}

}  // namespace
}  // namespace kiv
