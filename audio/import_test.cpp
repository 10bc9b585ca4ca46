/*
 * Runs whole imports in a temporary home with generated recordings, then checks the stored record,
 * the job events and the library files. The Import fixture builds the services, and FinishedJobs
 * gathers job results from the manager's events, so a test blocks on it before reading what a job
 * wrote. Peak requests land in a list instead of starting work. Some tests take the job manager
 * away during the import and spawn the probe themselves, and some put a scripted ffprobe or ffmpeg
 * in place of the real one. The request reader is tested without the fixture.
 */
#include "audio/import.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "core/events.h"
#include "core/pending_paths.h"
#include "store/transcript.h"
#include "testing/fixtures/ffmpeg_fixture.h"
#include "testing/fixtures/temp_home.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Keeps the payloads of jobs that ended as done or failed, in order of arrival. A cancelled job is
// not collected, so waiting here for one would block for ever; the cancellation test polls
// snapshots and files instead.
class FinishedJobs : public EventSink {
 public:
  void emit(const std::string& name, const nlohmann::ordered_json& ordered) override {
    const json payload(ordered);
    // Events may arrive from a job's thread while the test waits, so the list is touched under the
    // same mutex the condition uses.
    std::lock_guard lock(mutex_);
    if (name != kJobProgressEvent) return;
    const std::string status = payload["status"];
    if (status == "done" || status == "failed") finished_.push_back(payload);
    changed_.notify_all();
  }
  // The count is the total since the fixture was set up, not the number of new jobs: a loop with
  // one job per pass asks for 1, then 2. There is no time limit. The list is returned as a copy,
  // so later events cannot change it under the test.
  std::vector<json> wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return finished_.size() >= count; });
    return finished_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json> finished_;
};

class Import : public ::testing::Test {
 protected:
  void SetUp() override {
    // Temporary files made through TMPDIR land inside the test's own home. The folder has to be
    // created as well, since setting the variable does not make it.
    setenv("TMPDIR", (home.root() / "tmp").c_str(), 1);
    fs::create_directories(home.root() / "tmp");
    services.jobs = std::make_shared<JobManager>(events, 4);
    services.spawn_import_peaks = [this](const std::string& id, const std::string& path) {
      std::lock_guard lock(mutex);
      peaks.emplace_back(id, path);
    };
  }
  // Drops the job manager while the mutex and the peaks list are still alive. Left to member
  // destruction, those two would go before services, because members are destroyed in reverse
  // order.
  void TearDown() override { services.jobs.reset(); }

  AudioProcessingRequest request(std::vector<std::string> files, bool copy = false, bool skip = false) {
    AudioProcessingRequest r;
    r.files = std::move(files);
    r.copy_source_audio_to_library = copy;
    r.skip_trm_background_split = skip;
    return r;
  }

  testing::TempHome home;
  FinishedJobs events;
  PendingOpenKivPaths pending;
  AppServices services{pending, nullptr};
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> peaks;
};

TEST_F(Import, AWavBecomesAnAudioOnlyRecordWithItsProbeStored) {
  auto wav = testing::make_sine(home.root() / "Hearing 1.wav", 1);
  // The second path is never created by the test, and the import still succeeds because it opens
  // the first file alone.
  auto r = request({wav.string(), "/other/second.wav"});
  r.metadata.judge = "Hon. A. Smith";
  r.metadata.known_speakers = {"Ana", "Ben"};
  auto id = process_audio_files(services, r);
  ASSERT_TRUE(id.ok()) << id.error();
  // A .wav gets no split job and the peaks hook just records its call, so the probe is the one job
  // to wait for.
  auto finished = events.wait_for(1);
  EXPECT_EQ(finished[0]["kind"], "ffprobe");
  EXPECT_EQ(finished[0]["status"], "done");
  auto record = get_transcript(*id).value();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "AUDIO_ONLY");
  EXPECT_EQ(record->filename, "Hearing 1.wav");
  EXPECT_EQ(record->case_metadata, "Judge: Hon. A. Smith\nKnown Speakers: Ana, Ben");
  EXPECT_EQ(record->file_url, wav.string());
  EXPECT_EQ(record->source_file_path, wav.string());
  ASSERT_TRUE(record->audio_analysis);
  // There is no blank after the brace or the colon because ffprobe_job dumps the analysis without
  // indentation.
  EXPECT_TRUE(record->audio_analysis->starts_with("{\"format\":")) << *record->audio_analysis;
  // The import calls the peaks hook directly on this thread, so the entry is there without waiting
  // or locking.
  ASSERT_EQ(peaks.size(), 1u);
  EXPECT_EQ(peaks[0], std::make_pair(*id, wav.string()));
}

TEST_F(Import, TheProbeStoresTheRecordingsLengthOnTheRecord) {
  // With a tolerance of 0.05, the 2.5 second tone would expose a length rounded to whole seconds.
  const double lengths[] = {2.5, 4};
  size_t finished_jobs = 0;
  for (double seconds : lengths) {
    SCOPED_TRACE(seconds);
    auto wav = testing::make_sine(home.root() / ("tone " + testing::number_text(seconds) + ".wav"), seconds);
    auto id = process_audio_files(services, request({wav.string()}));
    ASSERT_TRUE(id.ok()) << id.error();
    // One job runs per pass, so waiting for one more than before makes back() this pass's result.
    auto finished = events.wait_for(++finished_jobs);
    EXPECT_EQ(finished.back()["kind"], "ffprobe");
    EXPECT_EQ(finished.back()["status"], "done");
    auto record = get_transcript(*id).value();
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->duration) << "no length on the record";
    EXPECT_NEAR(*record->duration, seconds, 0.05);
    EXPECT_EQ(record->status, "AUDIO_ONLY");
  }
}

// Both recordings exist when they are imported, so the import itself succeeds and the failure
// comes from the probe alone.
TEST_F(Import, ARecordingTheProbeCannotReadIsMarkedFailedWithTheProbeText) {
  struct Case {
    const char* name;
    std::function<fs::path()> make;  // the recording as imported
    bool remove_before_probe;
    const char* reason_part;
  };
  const std::vector<Case> cases = {
      {"not audio", [&] {
         const fs::path path = home.root() / "Broken.wav";
         std::ofstream(path) << "this is not a recording";
         return path;
       }, false, "Invalid data"},
      {"gone before the probe", [&] { return testing::make_sine(home.root() / "Moved.wav", 0.5); }, true,
       "No such file or directory"},
  };
  size_t finished_jobs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = c.make();
    // The import's own jobs are held back, so the probe runs only after the file is gone.
    auto jobs = std::exchange(services.jobs, nullptr);
    // With the manager taken out, the import writes the record and its paths but queues neither
    // probe nor peaks.
    auto id = process_audio_files(services, request({path.string()}));
    services.jobs = jobs;
    ASSERT_TRUE(id.ok()) << id.error();
    if (c.remove_before_probe) fs::remove(path);
    jobs->spawn(*id, JobKind::Ffprobe, [id = *id, path](JobHandle& handle) { return ffprobe_job(handle, id, path.string()); });
    auto finished = events.wait_for(++finished_jobs);
    EXPECT_EQ(finished.back()["status"], "failed");
    auto record = get_transcript(*id).value();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, "ERROR");
    ASSERT_TRUE(record->error_message);
    EXPECT_NE(record->error_message->find(c.reason_part), std::string::npos) << *record->error_message;
    // The stored reason must name the recording as well as the fault, and the check below makes
    // sure the line break that ends a tool's message was trimmed.
    EXPECT_NE(record->error_message->find(path.filename().string()), std::string::npos) << *record->error_message;
    EXPECT_FALSE(record->error_message->ends_with("\n"));
  }
}

// A probe that ends without a word of its own still says how it ended. One
// stopped from outside (the session or the terminal closing reaches ffprobe
// before the application cancels the job) says nothing of the recording, so
// the record stays as it was.
TEST_F(Import, AProbeStoppedFromOutsideLeavesTheRecordAndOtherSilentFailuresSayHowTheyEnded) {
  struct Case {
    const char* what;
    const char* script;  // the stand-in ffprobe
    const char* error;   // the job's error
    bool marks_record;   // the record becomes "ERROR" with the job's error
  };
  // In these scripts $$ is the shell's own process number, so the signal ends the very process
  // started as ffprobe. TERM, INT, HUP and KILL count as stopped from outside; a crash by SEGV or
  // a plain exit code counts against the recording. A bare line break is no message, so the exit
  // code is reported in its place.
  const Case cases[] = {
      {"terminated", "kill -TERM $$", "ffprobe was ended by signal 15 (SIGTERM)", false},
      {"interrupted", "kill -INT $$", "ffprobe was ended by signal 2 (SIGINT)", false},
      {"hung up on", "kill -HUP $$", "ffprobe was ended by signal 1 (SIGHUP)", false},
      {"killed", "kill -KILL $$", "ffprobe was ended by signal 9 (SIGKILL)", false},
      {"crashed", "ulimit -c 0; kill -SEGV $$", "ffprobe was ended by signal 11 (SIGSEGV)", true},
      {"failed without a word", "exit 1", "ffprobe exited with code: Some(1)", true},
      {"failed with a bare line break", "echo >&2; exit 3", "ffprobe exited with code: Some(3)", true},
  };
  const fs::path wav = testing::make_sine(home.root() / "Hearing.wav", 0.5);
  testing::FakePrograms fakes(home.root() / "fakes");
  size_t finished_jobs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each pass puts its own script under the name ffprobe before the job starts, so the probe
    // runs this case's ending.
    fakes.add("ffprobe", c.script);
    // The import's own jobs are held back, so the probe runs only once the
    // record is there to compare.
    auto jobs = std::exchange(services.jobs, nullptr);
    auto id = process_audio_files(services, request({wav.string()}));
    services.jobs = jobs;
    ASSERT_TRUE(id.ok()) << id.error();
    jobs->spawn(*id, JobKind::Ffprobe, [id = *id, wav](JobHandle& handle) { return ffprobe_job(handle, id, wav.string()); });
    auto finished = events.wait_for(++finished_jobs);
    EXPECT_EQ(finished.back()["status"], "failed");
    EXPECT_EQ(finished.back()["payload"]["error"], std::string(c.error));
    auto record = get_transcript(*id).value();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, c.marks_record ? "ERROR" : "AUDIO_ONLY");
    EXPECT_EQ(record->error_message, c.marks_record ? std::optional<std::string>(c.error) : std::nullopt);
    // A failed probe returns before the analysis is stored, whether or not the record gets marked.
    EXPECT_FALSE(record->audio_analysis);
  }
}

TEST_F(Import, TheLibraryCopyTakesTheFirstFreeName) {
  auto mp3 = testing::make_sine(home.root() / "a.mp3", 0.5, 44100, 1, {"-c:a", "libmp3lame"});
  auto id = process_audio_files(services, request({mp3.string()}, true));
  ASSERT_TRUE(id.ok()) << id.error();
  const fs::path source = home.root() / "data" / "Kivaro" / *id / "source";
  EXPECT_EQ(get_transcript(*id).value()->file_url, (source / "a.mp3").string());
  // The import has already put a.mp3 here, so the next name is a_1.mp3. Asking for a name creates
  // nothing, which is why a_1.mp3 is written by hand before the next call can give a_2.mp3.
  EXPECT_EQ(unique_library_copy_dest(source, mp3).value(), source / "a_1.mp3");
  std::ofstream(source / "a_1.mp3") << "x";
  EXPECT_EQ(unique_library_copy_dest(source, mp3).value(), source / "a_2.mp3");
  std::ofstream(source / "notes") << "x";
  // Just the last part of the source path matters, so /x/notes need not exist. Without an
  // extension the numbered name gets no dot.
  EXPECT_EQ(unique_library_copy_dest(source, "/x/notes").value(), source / "notes_1");

  // The expected prefix belongs to the copy step, so an absent source is meant to be reported from
  // there and not by the earlier check on the file.
  auto missing = process_audio_files(services, request({(home.root() / "gone.mp3").string()}, true));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("Failed to copy source audio into library: ")) << missing.error();
}

TEST_F(Import, AFourChannelRecordingIsSplitInTheBackgroundUnlessARecipeWill) {
  // One tone is split into four channels and joined in a 4.0 layout. The format is forced with -f
  // wav because the extension does not tell ffmpeg what to write, and the capitals in .TRM check
  // that the import ignores case.
  auto trm = testing::make_audio(
      {"-f", "lavfi", "-i", "sine=frequency=300:duration=1", "-filter_complex",
       "[0]asplit=4[a][b][c][d];[a][b][c][d]join=inputs=4:channel_layout=4.0[m]", "-map", "[m]", "-c:a", "pcm_s16le",
       "-f", "wav", (home.root() / "Court.TRM").string()});
  auto skipped = process_audio_files(services, request({trm.string()}, false, true));
  ASSERT_TRUE(skipped.ok());
  auto split = process_audio_files(services, request({trm.string()}));
  ASSERT_TRUE(split.ok());
  // The skipped import adds a probe, the other a probe and a split, which makes three.
  auto finished = events.wait_for(3);
  std::vector<std::string> kinds;
  for (const auto& job : finished) {
    kinds.push_back(job["kind"]);
    if (job["kind"] == "channelSplit") {
      EXPECT_EQ(job["transcriptId"], *split);
      EXPECT_EQ(job["status"], "done");
      // The ok value is what the split job returned and the stage was set while it ran; the final
      // payload carries both.
      EXPECT_EQ(job["payload"]["ok"], true);
      EXPECT_EQ(job["payload"]["stage"], "split");
    }
  }
  // The jobs may finish in any order, so the kinds are sorted before they are compared.
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (std::vector<std::string>{"channelSplit", "ffprobe", "ffprobe"}));
  EXPECT_TRUE(get_transcript(*split).value()->channel_files.has_value());
  EXPECT_FALSE(get_transcript(*skipped).value()->channel_files.has_value());
}

TEST_F(Import, CancellingTheSplitJobTerminatesItsFfmpegAndLeavesNoPartialFiles) {
  auto trm = testing::make_audio(
      {"-f", "lavfi", "-i", "sine=frequency=300:duration=1", "-filter_complex",
       "[0]asplit=4[a][b][c][d];[a][b][c][d]join=inputs=4:channel_layout=4.0[m]", "-map", "[m]", "-c:a", "pcm_s16le",
       "-f", "wav", (home.root() / "court.trm").string()});
  const fs::path log = home.root() / "ffmpeg-calls.txt";
  const fs::path marker = home.root() / "blocked";
  testing::FakePrograms fakes(home.root() / "bin");
  fakes.add("ffmpeg", testing::wrapping_script(testing::real_program("ffmpeg"), log, "ch2_raw.wav",
                                               testing::block_until_terminated(marker)));
  auto id = process_audio_files(services, request({trm.string()}));
  ASSERT_TRUE(id.ok()) << id.error();
  // The probe is listed under the same transcript, so the split has to be picked out by its kind.
  std::string split_job;
  for (const auto& job : services.jobs->list_for_transcript(*id))
    if (job.kind == JobKind::ChannelSplit) split_job = job.id;
  ASSERT_FALSE(split_job.empty());
  // If the split ended early the marker would never appear, so the status check fails the test
  // instead of letting the loop run for ever.
  while (!fs::exists(marker)) {
    const auto job = services.jobs->get_snapshot(split_job);
    ASSERT_FALSE(is_finished(job->status)) << "the split ended before its second channel: " << job->payload;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(services.jobs->cancel(split_job).ok());

  // The split's mark goes when its body has returned.
  const fs::path transcript_dir = home.root() / "data" / "Kivaro" / *id;
  while (fs::exists(transcript_dir / ".preparing")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The log is read after the split's body has returned, so a further ffmpeg call made after the
  // cancel would show up as its last line.
  const auto calls = testing::file_lines(log);
  ASSERT_FALSE(calls.empty());
  EXPECT_TRUE(calls.back().ends_with("ch2_raw.wav")) << "no run after the cancelled one: " << calls.back();
  EXPECT_EQ(services.jobs->get_snapshot(split_job)->status, JobStatus::Cancelled);
  // Existence is asserted first because is_empty throws on a missing folder. The folder itself is
  // kept; what must go is the partial audio in it.
  ASSERT_TRUE(fs::exists(transcript_dir / "trm_split"));
  EXPECT_TRUE(fs::is_empty(transcript_dir / "trm_split")) << "the recording's folder, made by the split, is gone";
  EXPECT_FALSE(get_transcript(*id).value()->channel_files);
}

// The copy flag is set as well, to show that with no file the copy step is passed over instead of
// reaching for files[0].
TEST_F(Import, AnEmptyFileListMakesARecordNamedUnknown) {
  auto id = process_audio_files(services, request({}, true));
  ASSERT_TRUE(id.ok());
  auto record = get_transcript(*id).value();
  EXPECT_EQ(record->filename, "Unknown");
  EXPECT_FALSE(record->file_url);
  EXPECT_EQ(record->case_metadata, "");
}

TEST(ImportRequest, ReaderTextsForMalformedRequests) {
  // The speakers are the one fact a keyed record must carry, so this is the smallest metadata the
  // reader accepts.
  const json facts = {{"knownSpeakers", json::array()}};
  struct Case { json value; const char* error; };
  // Each request holds a single fault, so the expected text does not hinge on the order in which
  // values are read. Texts are compared whole, not by a fragment.
  const std::vector<Case> cases = {
      {json{{"metadata", facts}}, "missing field `files`"},
      {json{{"files", json::array()}}, "missing field `metadata`"},
      {json{{"files", json::array()}, {"metadata", json::object()}}, "missing field `knownSpeakers`"},
      {json{{"files", json::array()}, {"metadata", facts}, {"copySourceAudioToLibrary", nullptr}},
       "invalid type: null, expected a boolean"},
      {json{{"files", "a.mp3"}, {"metadata", facts}}, "invalid type: string \"a.mp3\", expected a sequence"},
      {json{{"files", {1}}, {"metadata", facts}}, "invalid type: integer `1`, expected a string"},
      {json{{"files", json::array()}, {"metadata", {{"knownSpeakers", json::array()}, {"judge", 3}}}},
       "invalid type: integer `3`, expected a string"},
      {json::array({json::array()}), "invalid length 1, expected struct AudioProcessingRequest with 4 elements"},
      {json::array({json::array(), facts, false, false, false}), "invalid length 5, expected fewer elements in array"},
      {json::array({json::array(), json::array({nullptr})}), "invalid length 1, expected struct CaseMetadata with 8 elements"},
      {json("x"), "invalid type: string \"x\", expected struct AudioProcessingRequest"},
  };
  for (const auto& c : cases) {
    auto read = read_audio_processing_request(c.value);
    ASSERT_FALSE(read.ok()) << c.value;
    EXPECT_EQ(read.error(), c.error) << c.value;
  }
  // In array form the position stands for the key. The third value turns the copy on, and the
  // fourth is left out and reads as false. Among the facts, index 3 is the judge, and the nulls
  // around it produce no lines.
  auto arrays = read_audio_processing_request(
      json::array({{"/r/h.trm"}, json::array({nullptr, nullptr, nullptr, "Judge Dee", nullptr, nullptr, nullptr,
                                              json::array()}),
                   true}));
  ASSERT_TRUE(arrays.ok()) << arrays.error();
  EXPECT_TRUE(arrays->copy_source_audio_to_library);
  EXPECT_FALSE(arrays->skip_trm_background_split);
  EXPECT_EQ(case_metadata_text(arrays->metadata), "Judge: Judge Dee");
  // The unknown key court is ignored instead of refused, and an empty judge still counts as
  // present, so its label appears with nothing after it.
  auto extra = read_audio_processing_request(
      json{{"files", json::array()}, {"metadata", {{"knownSpeakers", json::array()}, {"judge", ""}, {"court", 1}}}});
  ASSERT_TRUE(extra.ok());
  EXPECT_EQ(case_metadata_text(extra->metadata), "Judge: ");
}

}  // namespace
}  // namespace kiv
