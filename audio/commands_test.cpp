// The audio commands through the dispatcher the page uses, on inputs and
// disks that go wrong: paths that are no regular file, a full disk, and no
// ffmpeg on the search path.

#include "audio/commands.h"

#include <fstream>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/concat.h"
#include "audio/convert.h"
#include "audio/gain_export.h"
#include "audio/probe.h"
#include "audio/segment.h"
#include "audio/split.h"
#include "core/files.h"
#include "core/jobs.h"
#include "core/pending_paths.h"
#include "store/transcripts_table.h"
#include "testing/fixtures/ffmpeg_fixture.h"
#include "testing/fixtures/recording_events.h"
#include "testing/fixtures/small_disk.h"
#include "testing/fixtures/special_files.h"
#include "testing/fixtures/store_fixture.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::StartsWith;

// Holds what the bound handlers refer to. The members are built in the order written, so `pending`
// exists before `services` is built from it.
struct AudioServicesHolder {
  testing::RecordingEvents events;
  PendingOpenKivPaths pending;
  AppServices services{pending, nullptr};
};

// The order of the bases matters: AudioServicesHolder is listed first, so it is built before
// StoreFixture and destroyed after it.
class AudioCommandsTest : protected AudioServicesHolder, public testing::StoreFixture {
 protected:
  // The callback reaches `services` through `this`. That works even if StoreFixture runs it inside
  // its own constructor, because the first base is complete by then.
  AudioCommandsTest() : StoreFixture([this](CommandBinder& binder) { bind_audio_commands(binder, services); }) {}
  void SetUp() override {
    // Temporary output goes under the test's own home folder, where the tests can look for
    // leftovers.
    use_temp_dir(home.root() / "tmp");
    services.jobs = std::make_shared<JobManager>(events, 4);
  }
  // Without this, the manager would live until AudioServicesHolder is destroyed, which is after
  // StoreFixture has gone.
  void TearDown() override { services.jobs.reset(); }

  // TMPDIR belongs to the whole process, so programs started later inherit it too. It is not
  // restored afterwards; the next SetUp sets it again.
  void use_temp_dir(const fs::path& dir) {
    fs::create_directories(dir);
    setenv("TMPDIR", dir.c_str(), 1);
  }
  static json import_request(const std::string& path, bool copy = false) {
    // The empty array is spelled out because an empty pair of braces would not give one in this
    // JSON library.
    const json metadata = {{"knownSpeakers", json::array()}};
    return {{"request", {{"files", {path}}, {"metadata", metadata}, {"copySourceAudioToLibrary", copy}}}};
  }
  // Makes sure the table exists first, so a test in which nothing was imported counts 0 instead of
  // failing on a missing table. If that setup fails, the text returned can't equal 0, and the
  // failed comparison shows the cause.
  json transcript_count() {
    auto db = raw();
    if (auto ready = ensure_transcripts_table(db); !ready) return "error: " + ready.error();
    return testing::query_value(db, "SELECT COUNT(*) FROM simple_transcripts");
  }
};

// Opening a FIFO that has no writer blocks, and the endless device never reaches an end. A command
// that opened its input before checking its kind would hang here, so the refusal has to come from
// the path's type alone.
TEST_F(AudioCommandsTest, PathsThatAreNoRegularFileAreRefusedBeforeAnyWork) {
  // A valid input to put before the bad one in the list commands: checking only the first path
  // would not be enough to pass.
  const std::string good = testing::make_sine(home.root() / "good.wav", 0.5).string();
  // The arguments are built by a function because each command runs with two different paths.
  // `operation` is the part of the error before the colon.
  struct Case {
    const char* command;
    std::function<json(const std::string& path)> args;
    const char* operation;
  };
  const std::vector<Case> cases = {
      {"ffprobe_audio", [](auto& p) { return json{{"filePath", p}}; }, "Cannot probe audio"},
      {"convert_trm_to_mp3", [](auto& p) { return json{{"filePath", p}}; }, "Cannot convert audio"},
      {"convert_m4a_to_mp3", [](auto& p) { return json{{"filePath", p}, {"transcriptId", "t1"}}; },
       "Cannot convert audio"},
      {"concatenate_audio_files", [](auto& p) { return json{{"filePaths", {p}}}; }, "Cannot join audio"},
      {"concatenate_audio_files", [&](auto& p) { return json{{"filePaths", {good, p}}}; }, "Cannot join audio"},
      {"segment_audio_file", [](auto& p) { return json{{"filePath", p}, {"segmentSeconds", 10}}; },
       "Cannot cut audio"},
      {"extract_audio_segment", [](auto& p) { return json{{"filePath", p}, {"startSec", 0}, {"endSec", 1}}; },
       "Cannot cut audio"},
      {"split_audio_channels", [](auto& p) { return json{{"filePath", p}}; }, "Cannot split channels"},
      {"process_audio_files", [](auto& p) { return import_request(p); }, "Cannot import audio"},
      {"process_audio_files", [](auto& p) { return import_request(p, true); }, "Cannot import audio"},
      {"start_audio_prep_job", [&](auto& p) { return json{{"filePaths", {good, p}}}; }, "Cannot prepare audio"},
      {"export_channel_with_gain", [](auto& p) { return json{{"filePath", p}, {"channelIndex", 0}, {"gain", 1}}; },
       "Cannot export audio"},
      {"remix_with_channel_boosts", [](auto& p) { return json{{"filePath", p}, {"boosts", {1, 1}}}; },
       "Cannot remix audio"},
      {"copy_file_to_uploads", [](auto& p) { return json{{"sourcePath", p}}; }, "Failed to copy file"},
      {"parse_fls_metadata", [](auto& p) { return json{{"flsPath", p}}; }, "Failed to read FLS file"},
  };
  for (const auto& c : cases) {
    testing::Fifo fifo(home.root() / "recording.trm");
    const std::pair<std::string, std::string> inputs[] = {{fifo.string(), "a FIFO"},
                                                          {testing::kEndlessDevice, "a character device"}};
    for (const auto& [path, kind] : inputs) {
      auto answer = call(c.command, c.args(path));
      // Stops at an unexpected success, since the next line reads the error, which exists only on
      // failure.
      ASSERT_FALSE(answer.ok()) << c.command << " " << path << ": " << answer.value();
      // For the first case and the FIFO the text is: Cannot probe audio: "<home>/recording.trm" is
      // a FIFO, not a regular file.
      EXPECT_EQ(answer.error(), std::string(c.operation) + ": \"" + path + "\" is " + kind + ", not a regular file")
          << c.command;
    }
  }
  EXPECT_EQ(transcript_count(), 0) << "no import left a record";
  // The output folder is made on the way to an encode, so its absence shows that the refusals came
  // earlier.
  EXPECT_FALSE(fs::exists(home.root() / "tmp" / "kiv_outputs")) << "nothing was written for any refused call";
}

TEST_F(AudioCommandsTest, OnAFullDiskNoCommandPassesOffAMissingOrEmptyFileAsDone) {
  // The small disk is the data folder, and the temporary folder is moved onto it below, so both
  // run out of room together. The inputs stay outside it: reading them must keep working, so that
  // only writes can fail.
  testing::SmallDisk disk(home.root() / "data", 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason();
  use_temp_dir(home.root() / "data" / "tmp");
  const fs::path inputs = home.root() / "in";
  fs::create_directories(inputs);
  const std::string wav = testing::make_sine(inputs / "hearing.wav", 1).string();
  // Differs from the WAV in codec, so joining the two takes the filter route, while joining the
  // WAV with itself takes the list file route. Both need their own full-disk case.
  const std::string mp3 = testing::make_sine(inputs / "other.mp3", 1, 44100, 1, {"-c:a", "libmp3lame"}).string();
  const std::string big = testing::make_sine(inputs / "long.wav", 12).string();  // about 1 MB
  ASSERT_EQ(transcript_count(), 0);  // the database exists before the disk fills
  const std::string advice(kDiskFullAdvice);

  // Room for part of the library copy only.
  disk.fill(256 * 1024);
  // The source is about four times the 256 KiB of room, so the copy starts and then fails partway,
  // which is when half a file could stay behind.
  auto import = call("process_audio_files", import_request(big, true));
  ASSERT_FALSE(import.ok()) << import.value();
  EXPECT_EQ(import.error(), "Failed to copy source audio into library: " + advice);
  EXPECT_EQ(transcript_count(), 0) << "no record without its audio";
  // The prefix also admits the side files that SQLite keeps next to its database under the same
  // name.
  for (const auto& entry : fs::directory_iterator(home.root() / "data" / "Kivaro"))
    EXPECT_THAT(entry.path().filename().string(), StartsWith("kiv.db")) << "no transcript folder or half copy";

  disk.fill();
  struct Case {
    const char* command;
    json args;
    std::string failed;  // how the error begins; the advice ends it
  };
  const std::string output = "Failed to write output file \"";
  const std::vector<Case> cases = {
      {"convert_trm_to_mp3", {{"filePath", wav}}, output},
      {"convert_m4a_to_mp3", {{"filePath", wav}, {"transcriptId", "t1"}}, output},
      {"concatenate_audio_files", {{"filePaths", {wav, mp3}}}, output},
      // Inputs of one format go through a list file, which no longer fits.
      {"concatenate_audio_files", {{"filePaths", {wav, wav}}}, "Failed to write list file: "},
      {"segment_audio_file", {{"filePath", wav}}, output},
      {"segment_audio_file", {{"filePath", wav}, {"transcriptId", "t1"}}, output},
      {"extract_audio_segment", {{"filePath", wav}, {"startSec", 0}, {"endSec", 0.1}}, output},
      {"export_channel_with_gain", {{"filePath", wav}, {"channelIndex", 0}, {"gain", 1}}, output},
      {"remix_with_channel_boosts", {{"filePath", wav}, {"boosts", {1}}}, output},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    ASSERT_FALSE(answer.ok()) << c.command << " " << c.args << ": " << answer.value();
    // The middle of the message can hold an output path with a time stamp and a tag in it, so only
    // the two ends are compared.
    EXPECT_THAT(answer.error(), StartsWith(c.failed)) << c.command << " " << c.args;
    EXPECT_THAT(answer.error(), EndsWith(advice)) << c.command << " " << c.args;
  }
  // Creating a file can succeed on a full disk even though writing to it fails, so the failed join
  // has to remove its list itself. The loop looks only at the top of the temporary folder, where
  // the lists are put.
  for (const auto& entry : fs::directory_iterator(home.root() / "data" / "tmp"))
    EXPECT_THAT(entry.path().filename().string(), ::testing::Not(StartsWith("kiv_concat_"))) << "no list file left";
}

TEST_F(AudioCommandsTest, WithoutFfmpegTheImportAndTheSplitSaySoAndTheRecordShowsIt) {
  const std::string wav = testing::make_sine(home.root() / "hearing.wav", 0.5).string();
  const std::string trm = (home.root() / "court.trm").string();
  // The bytes are still those of the WAV; only the name makes it a .trm, so the import requests
  // below differ in name and copy flag, not in audio.
  fs::copy_file(wav, trm);
  // Comes after the input is made, while ffmpeg can still be found. From here the search path
  // leads to an empty folder.
  testing::FakePrograms nothing(home.root() / "empty-bin");
  nothing.only();
  const std::string missing = "ffmpeg was not found on the search path";
  EXPECT_EQ(call("split_audio_channels", {{"filePath", trm}}).error(), missing);
  int records = 0;
  // Each failed import must leave one more row in the ERROR state with the same message the caller
  // got, so the count has to read 1, then 2, then 3.
  for (const auto& request : {import_request(wav), import_request(trm), import_request(wav, true)}) {
    auto answer = call("process_audio_files", request);
    ASSERT_FALSE(answer.ok()) << answer.value();
    EXPECT_EQ(answer.error(), missing);
    ++records;
    EXPECT_EQ(query("SELECT COUNT(*) FROM simple_transcripts WHERE status = 'ERROR' AND error_message = '" +
                    missing + "'"),
              records)
        << request;
  }
  auto db = raw();
  auto ids = db.prepare("SELECT id FROM simple_transcripts");
  ASSERT_TRUE(ids.ok());
  // The loop condition tests whether the step itself worked; the value inside tells whether there
  // was a row, and is false after the last one.
  while (auto row = ids->step()) {
    if (!*row) break;
    EXPECT_TRUE(services.jobs->list_for_transcript(std::string(ids->column_text(0))).empty())
        << "no job was queued to fail out of sight";
  }
}

TEST_F(AudioCommandsTest, ExportRemixUploadCopyAndFlsMetadataAnswerThroughTheTable) {
  const fs::path in = home.root() / "in";
  fs::create_directories(in);
  // Two channels, so that channel 1 exists for the export and the two boosts match the input. The
  // space in the name shows how each command treats it.
  const std::string wav = testing::make_sine(in / "Hearing A.wav", 0.5, 44100, 2).string();
  const fs::path tmp = home.root() / "tmp";

  auto exported = call("export_channel_with_gain", {{"filePath", wav}, {"channelIndex", 1}, {"gain", 2}});
  ASSERT_TRUE(exported.ok()) << exported.error();
  // The gain is written with two decimals, so 2 becomes 2.00, and the file lies directly in the
  // temporary folder. The remix below goes to kiv_outputs and turns the space into an underscore,
  // while the upload copy keeps the name as it is.
  EXPECT_THAT(exported->get<std::string>(), StartsWith((tmp / "kiv_ch1_gain_2.00_").string()));
  auto remixed = call("remix_with_channel_boosts", {{"filePath", wav}, {"boosts", {1, 0.5}}});
  ASSERT_TRUE(remixed.ok()) << remixed.error();
  EXPECT_THAT(remixed->get<std::string>(), StartsWith((tmp / "kiv_outputs" / "Hearing_A_boosted_").string()));
  auto copied = call("copy_file_to_uploads", {{"sourcePath", wav}});
  ASSERT_TRUE(copied.ok()) << copied.error();
  EXPECT_THAT(copied->get<std::string>(), StartsWith((tmp / "kiv_uploads").string() + "/"));
  EXPECT_THAT(copied->get<std::string>(), EndsWith("_Hearing A.wav"));
  EXPECT_EQ(call("export_channel_with_gain", {{"filePath", wav}, {"channelIndex", -1}, {"gain", 0}}).error(),
            "channel_index must be >= 0");
  EXPECT_EQ(call("remix_with_channel_boosts", {{"filePath", wav}, {"boosts", json::array()}}).error(),
            "boosts array must not be empty");

  const fs::path fls = in / "hearing.fls";
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the command reads it.
  std::ofstream(fls) << "<location>Court 2</location>\n<note><time>10:01</time><text>Seq 4</text></note>\n";
  auto metadata = call("parse_fls_metadata", {{"flsPath", fls.string()}});
  ASSERT_TRUE(metadata.ok()) << metadata.error();
  // Comparing the whole text fixes the key order and the nulls as well. The note's text becomes a
  // charge and its time becomes recorded_at.
  EXPECT_EQ(metadata->dump(),
            R"({"case_number":null,"magistrate":null,"prosecutor":null,"clerk":null,"monitor":null,)"
            R"("location":"Court 2","session_date":null,"matter":null,"charges":["Seq 4"],"recorded_at":"10:01"})");
  // A missing file gets the system's own error text, not the "not a regular file" refusal.
  EXPECT_EQ(call("parse_fls_metadata", {{"flsPath", (in / "missing.fls").string()}}).error(),
            "Failed to read FLS file: " + os_error_text(ENOENT));
}

// The regular files under a folder, at any depth.
std::vector<std::string> files_under(const fs::path& dir) {
  // The iterator throws if the folder does not exist, so callers must know that it does. Empty
  // folders are not reported, only files.
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) found.push_back(entry.path().string());
  return found;
}

// Each case runs first with a token that is already cancelled, then, if it encodes, with one
// cancelled in the middle of an ffmpeg run. Both must give the same message, and the second must
// also leave no file behind.
TEST_F(AudioCommandsTest, WhenTheApplicationStopsEveryToolAnswersCancelledAndLeavesNothing) {
  const fs::path d = home.root() / "in";
  fs::create_directories(d);
  const std::string wav = testing::make_sine(d / "a.wav", 2, 44100, 2).string();
  // Another rate and channel count than a.wav, so joining the two takes the filter route.
  const std::string other = testing::make_sine(d / "b.wav", 1, 16000, 1).string();
  const std::string trm = (d / "court.trm").string();
  fs::copy_file(wav, trm);
  ASSERT_EQ(transcript_count(), 0);  // makes the table
  // Gives the playback repair a transcript with a source file. channel_files is left unset, which
  // the last check of the test relies on.
  exec("INSERT INTO simple_transcripts (id, filename, status, created_at, source_file_path) "
       "VALUES ('t1', 'court.trm', 'AUDIO_ONLY', '2025', '" + trm + "')");
  const fs::path log = home.root() / "calls.txt";
  const fs::path marker = home.root() / "blocked";
  testing::FakePrograms fakes(home.root() / "bin");
  // The real ffprobe still does the work, because later steps depend on its answers; the wrapper
  // adds a log entry that shows a program was started.
  fakes.add("ffprobe", testing::wrapping_script(testing::real_program("ffprobe"), log));
  // Looked up before a fake ffmpeg is added, so the path given to the wrapper is that of the real
  // program.
  const std::string ffmpeg = testing::real_program("ffmpeg");

  struct Case {
    const char* command;
    json args;
    const char* cancelled;
    const char* output;  // how the output argument of the ffmpeg run to cut short ends
  };
  // The output ending picks the run that blocks. For the playback repair it is the mix, not the
  // raw channel files, so anything written by earlier runs has to be cleaned up as well.
  const std::vector<Case> cases = {
      {"ffprobe_audio", {{"filePath", wav}}, kProbeCancelled, nullptr},
      {"convert_trm_to_mp3", {{"filePath", trm}}, kConvertCancelled, ".mp3"},
      {"convert_m4a_to_mp3", {{"filePath", wav}, {"transcriptId", "t2"}}, kConvertCancelled, ".mp3"},
      {"concatenate_audio_files", {{"filePaths", {wav, wav}}}, kJoinCancelled, ".mp3"},
      {"concatenate_audio_files", {{"filePaths", {wav, other}}}, kJoinCancelled, ".mp3"},
      {"segment_audio_file", {{"filePath", wav}, {"segmentSeconds", 1}}, kSegmentCancelled, "%03d.mp3"},
      {"segment_audio_file", {{"filePath", wav}, {"transcriptId", "t2"}}, kSegmentCancelled, "%03d.mp3"},
      {"extract_audio_segment", {{"filePath", wav}, {"startSec", 0}, {"endSec", 1}, {"channelIndex", 1}},
       kExtractCancelled, ".wav"},
      {"export_channel_with_gain", {{"filePath", wav}, {"channelIndex", 1}, {"gain", 1.5}}, kExportCancelled, ".wav"},
      {"remix_with_channel_boosts", {{"filePath", wav}, {"boosts", {1, 0.5}}}, kRemixCancelled, ".mp3"},
      {"split_audio_channels", {{"filePath", trm}}, kSplitCancelled, "_raw.wav"},
      {"ensure_trm_playback_assets", {{"transcriptId", "t1"}}, kSplitCancelled, "all_mix.mp3.partial"},
  };
  const fs::path converted = home.root() / "data" / "Kivaro" / "t2";
  for (const auto& c : cases) {
    // Closed before the call: no program starts.
    services.stopping = CancelToken();
    // The handlers were bound once with a reference to the services, so they use this new token
    // without being bound again.
    services.stopping.cancel();
    // A log left by the case before would look like a program started by this one.
    fs::remove(log);
    auto answer = call(c.command, c.args);
    ASSERT_FALSE(answer.ok()) << c.command << ": " << answer.value();
    EXPECT_EQ(answer.error(), c.cancelled) << c.command;
    EXPECT_FALSE(fs::exists(log)) << c.command << " started a program";
    // The probe runs no ffmpeg, so there is no write to interrupt.
    if (!c.output) continue;

    // Closed while ffmpeg writes: it is terminated and its output removed.
    services.stopping = CancelToken();
    // With a stale marker the wait below would end at once, and the cancel could come before
    // ffmpeg had started.
    fs::remove(marker);
    fakes.add("ffmpeg", testing::wrapping_script(ffmpeg, log, c.output, testing::block_until_terminated(marker)));
    // The call returns only when its program has ended, so it needs a thread of its own while this
    // one waits and cancels.
    auto running = std::async(std::launch::async, [&] { return call(c.command, c.args); });
    ASSERT_TRUE(testing::wait_for_file(marker, running)) << c.command;
    services.stopping.cancel();
    // Waits for the command to finish, so the folders are examined after its clean-up and not
    // during it.
    auto cut = running.get();
    ASSERT_FALSE(cut.ok()) << c.command << ": " << cut.value();
    EXPECT_EQ(cut.error(), c.cancelled) << c.command << " " << c.args;
    // Comparing with an empty list, instead of counting, makes a failure print the names of the
    // files left behind.
    EXPECT_EQ(files_under(home.root() / "tmp"), std::vector<std::string>()) << c.command << " " << c.args;
    for (const fs::path& transcript : {converted, home.root() / "data" / "Kivaro" / "t1"})
      if (fs::exists(transcript)) {
        EXPECT_EQ(files_under(transcript), std::vector<std::string>()) << c.command << " " << c.args;
      }
  }
  auto record = query("SELECT channel_files FROM simple_transcripts WHERE id = 't1'");
  EXPECT_EQ(record, nullptr) << "a cancelled repair stores nothing";
}

}  // namespace
}  // namespace kiv
