/*
 * Exercises the mix peaks end to end against a temporary home with a real database and generated
 * audio files. The path tests go from the list of candidates, to the first usable one, to the
 * error given when none is on disk. The later tests store peaks through the direct call and
 * through a background job, then read them back. Rows must be inserted before a transcript is
 * resolved, because the path lookup starts from the stored transcript.
 */
#include "waveform/mix_peaks.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/jobs.h"
#include "core/pending_paths.h"
#include "store/transcripts_table.h"
#include "testing/fixtures/ffmpeg_fixture.h"
#include "testing/fixtures/recording_events.h"
#include "testing/fixtures/temp_home.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Gives each test its own home, database table and services. The services start without a job
// manager, so a test that schedules background work has to install one first.
class MixPeaks : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = Db::open(database_path().value()).value();
    ASSERT_TRUE(ensure_transcripts_table(db).ok());
  }
  // Adds a completed transcript with just the columns the path lookup needs. Leaving out files
  // gives a row with no channel files, so only the URL and the source path can supply candidates.
  void insert(const std::string& id, const std::optional<std::string>& url, const std::optional<std::string>& source,
              const std::optional<std::string>& files = std::nullopt) {
    auto db = Db::open(database_path().value()).value();
    auto stmt = db.prepare("INSERT INTO simple_transcripts (id, filename, status, created_at, file_url, "
                           "source_file_path, channel_files) VALUES (?1, 'a', 'COMPLETED', '2025', ?2, ?3, ?4)").value();
    stmt.bind(1, std::string_view(id));
    stmt.bind(2, url);
    stmt.bind(3, source);
    stmt.bind(4, files);
    ASSERT_TRUE(stmt.run().ok());
  }
  testing::TempHome home;
  PendingOpenKivPaths pending;
  AppServices services{pending, nullptr};
};

TEST_F(MixPeaks, CandidatesComeInTheirOrderOnceEach) {
  Transcript t;
  // The mix path occurs three times here and once more as the file URL, yet must come out once, at
  // its first position. The number 7 among the channel paths is skipped because it is not a
  // string.
  t.channel_files = json{{"allMixPath", "/s/mix.mp3"}, {"all", "/s/mix.mp3"}, {"channelPaths", {7, "/s/ch1.mp3", "/s/mix.mp3"}}}.dump();
  t.file_url = "file:///s/mix.mp3";
  t.source_file_path = "  /rec/h.trm ";
  EXPECT_EQ(waveform_peak_path_candidates(t, "  file:///hint.mp3 "),
            (std::vector<std::string>{"/hint.mp3", "/s/mix.mp3", "/s/ch1.mp3", "/rec/h.trm"}));
  // Channel files that do not parse add no candidates and do not fail the call, so the URL and the
  // source path remain. The empty hint adds nothing either.
  t.channel_files = "{not json";
  EXPECT_EQ(waveform_peak_path_candidates(t, ""), (std::vector<std::string>{"/s/mix.mp3", "/rec/h.trm"}));
}

TEST_F(MixPeaks, SkipsVideoFilesAndExplainsWhenNothingIsReadable) {
  // Rejected by its extension in any letter case, since the content is a single letter with no
  // header to recognise.
  std::ofstream(home.root() / "movie.AVI") << "x";
  // Rejected by its content, a RIFF header of form AVI, although the extension says wav. The
  // explicit length 16 is needed because the literal contains zero bytes, and a plain C string
  // would end after five characters.
  std::ofstream(home.root() / "track.wav", std::ios::binary) << std::string("RIFF\x10\0\0\0AVI LIST", 16);
  auto wav = testing::make_sine(home.root() / "real.wav", 0.5);
  Transcript t;
  t.file_url = (home.root() / "track.wav").string();
  t.source_file_path = wav.string();
  EXPECT_EQ(first_readable_waveform_path(t, (home.root() / "movie.AVI").string()), wav.string());

  // URL and source are the same missing file, so the error below lists the path once.
  insert("gone", (home.root() / "gone.mp3").string(), (home.root() / "gone.mp3").string());
  auto missing = resolve_waveform_audio_path(services, "gone", "");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No readable audio file on disk for waveform peaks (transcript gone). Caller hint was \"\". "
                             "Tried (in order): " + (home.root() / "gone.mp3").string());
  EXPECT_EQ(resolve_waveform_audio_path(services, "nobody", "").error(), "Transcript not found");
}

TEST_F(MixPeaks, ComputesOnceThenAnswersFromTheCache) {
  auto wav = testing::make_sine(home.root() / "a.wav", 2);
  insert("t1", wav.string(), wav.string());
  auto first = compute_and_save_waveform_peaks(services, "t1", "", 1000);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->bins, 1000);
  EXPECT_NEAR(first->duration, 2, 0.05);
  fs::remove(wav);  // the cache answers without the audio
  // Asks for 4000 bins but gets the stored 1000: a cached result wins over the requested bin
  // count.
  auto second = compute_and_save_waveform_peaks(services, "t1", "", 4000);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->bins, 1000);
  auto enqueued = enqueue_waveform_peaks_for_transcript(services, "t1", "");
  EXPECT_EQ(enqueued.value(), (json{{"alreadyHasPeaks", true}, {"bins", 1000}, {"scheduled", false}}));
  // A transcript that cannot be resolved still gives a successful result. The error travels inside
  // the JSON, with scheduled set to false.
  auto unresolved = enqueue_waveform_peaks_for_transcript(services, "nobody", "");
  EXPECT_EQ(unresolved.value(), (json{{"alreadyHasPeaks", false}, {"error", "Transcript not found"}, {"scheduled", false}}));
}

TEST_F(MixPeaks, PeakJobsComputeInTheBackgroundAndReportDone) {
  testing::RecordingEvents events;
  services.jobs = std::make_shared<JobManager>(events, 4);
  auto wav = testing::make_sine(home.root() / "b.wav", 1);
  insert("t2", wav.string(), wav.string());
  auto enqueued = enqueue_waveform_peaks_for_transcript(services, "t2", wav.string());
  ASSERT_TRUE(enqueued.ok());
  EXPECT_EQ((*enqueued)["scheduled"], true);
  EXPECT_EQ((*enqueued)["path"], wav.string());
  // These two calls have nothing to work on. The count of pending events further down proves that
  // they started no job.
  spawn_trm_channel_peaks_background(services, "t2", {});
  spawn_mix_waveform_peaks_background(services, "t2", "");
  // Waits for failed as well as done, so a broken job ends the wait at once and shows up in the
  // status check below.
  ASSERT_TRUE(events.wait_until([](const auto& seen) {
    for (const auto& [name, payload] : seen)
      if (payload["status"] == "done" || payload["status"] == "failed") return true;
    return false;
  }));
  // The services belong to the fixture and outlive the local events, so the manager built on those
  // events is let go while they still exist.
  services.jobs.reset();
  std::vector<std::string> statuses;
  for (const auto& [name, payload] : events.events()) statuses.push_back(payload["status"]);
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.back(), "done");
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "pending"), 1) << "empty inputs start no job";
  auto stored = get_waveform_peaks("t2");
  ASSERT_TRUE(stored.ok() && *stored);
  // The enqueue call takes no bin count, so the job stores its own default of 4000.
  EXPECT_EQ((*stored)->bins, 4000);
}

}  // namespace
}  // namespace kiv
