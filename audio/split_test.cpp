/*
 * Checks the split at three levels: the parsing and naming rules, the plan built from made-up
 * ffprobe output, and whole splits that run ffmpeg on synthesised recordings. The peak job hooks
 * are replaced by recorders, so a test can tell whether a job was asked for. For failures and
 * cancels a wrapper stands in for ffmpeg and hands calls to the real program until a chosen output
 * comes up, where it exits or blocks. Some suites are repeated in a locale with a decimal comma,
 * because numbers are both read from ffmpeg and written for it.
 */
#include "audio/split.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <set>

#include "core/pending_paths.h"
#include "core/process.h"
#include "core/text.h"
#include "store/transcript.h"
#include "store/transcripts_table.h"
#include "testing/fixtures/ffmpeg_fixture.h"
#include "testing/fixtures/log_capture.h"
#include "testing/fixtures/temp_home.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Channels: loud, loud, silent, weak (the join avoids amerge's trouble with
// a silent source).
fs::path make_court_recording(const fs::path& out, int seconds = 4) {
  const std::string d = std::to_string(seconds);
  // The output format is named with "-f wav" because ffmpeg cannot pick one from the ".trm"
  // extension. The map puts each mono source on one channel of the 4.0 layout, so input order is
  // channel order.
  return testing::make_audio(
      {"-f", "lavfi", "-i", "sine=frequency=300:duration=" + d, "-f", "lavfi", "-i", "sine=frequency=500:duration=" + d,
       "-f", "lavfi", "-i", "sine=frequency=600:duration=" + d, "-f", "lavfi", "-i", "sine=frequency=700:duration=" + d,
       "-filter_complex",
       "[0]volume=0.6,aformat=sample_fmts=fltp[a];[1]volume=0.5,aformat=sample_fmts=fltp[b];[2]volume=0,aformat="
       "sample_fmts=fltp[c];[3]volume=0.03,aformat=sample_fmts=fltp[d];[a][b][c][d]join=inputs=4:channel_layout=4.0:"
       "map=0.0-FL|1.0-FR|2.0-FC|3.0-BC[m]",
       "-map", "[m]", "-c:a", "pcm_s16le", "-f", "wav", out.string()});
}

// The mean volume ffmpeg's volumedetect hears in a file from `from` seconds on.
double mean_volume(const fs::path& file, double from = 0) {
  // Placed before "-i", "-ss" seeks in the input, so only the part from that second on is
  // measured.
  auto run = run_captured({"ffmpeg", "-hide_banner", "-nostdin", "-ss", testing::number_text(from), "-i",
                           file.string(), "-af", "volumedetect", "-f", "null", "-"});
  EXPECT_TRUE(run.ok());
  // A program that could not be started reads as -100 dB, which fails a check that something can
  // be heard.
  return run.ok() ? parse_volumedetect_value(run->err, "mean_volume") : -100;
}

// Runs in the classic and in the comma-decimal locale.
class Split : public testing::LocaleTest {
 protected:
  void SetUp() override {
    LocaleTest::SetUp();
    // A skip raised in the base SetUp only leaves that function, so it has to be asked for here
    // before the rest is prepared.
    if (IsSkipped()) return;
    setenv("TMPDIR", (home.root() / "tmp").c_str(), 1);
    fs::create_directories(home.root() / "tmp");
    // The hooks only note what they were called with, so no peak is computed and a test can look
    // at the id and the paths.
    services.spawn_channel_peaks = [this](const std::string& id, const std::vector<std::string>& paths) {
      channel_jobs.emplace_back(id, paths);
    };
    services.spawn_mix_peaks = [this](const std::string& id, const std::string& mix) { mix_jobs.emplace_back(id, mix); };
  }
  testing::TempHome home;
  // Declared above services, which is given it on construction; the order of the members is also
  // the order in which they are built.
  PendingOpenKivPaths pending;
  AppServices services{pending, nullptr};
  std::vector<std::pair<std::string, std::vector<std::string>>> channel_jobs;
  std::vector<std::pair<std::string, std::string>> mix_jobs;
};

TEST_P(Split, AFourChannelRecordingBecomesChannelFilesAndAMixWithAssessments) {
  auto trm = make_court_recording(home.root() / "court.trm");
  // Has to exist before the split runs, since the probe and channel lines are looked up in it.
  testing::LogCapture log;
  auto result = split_audio_channels(services, trm.string(), std::nullopt);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ((*result)["channelCount"], 4);
  EXPECT_NEAR((*result)["duration"].get<double>(), 4, 0.01);
  // The "4.0s" also shows that the log keeps a decimal point when the locale uses a comma.
  EXPECT_EQ(log.starting_with("info [kiv:audio] TRM probe:"),
            (std::vector<std::string>{"info [kiv:audio] TRM probe: 4 channels, layout=4.0, duration=4.0s, file=" +
                                      trm.string()}));
  const json& first = (*result)["channelAnalysis"][0];
  // The line is built from the returned values instead of fixed decibels, so the log and the
  // result must agree.
  EXPECT_EQ(log.starting_with("info [kiv:audio] Channel 1: "),
            (std::vector<std::string>{fmt::format("info [kiv:audio] Channel 1: peak={:.1f} dB, RMS={:.1f} dB \xE2\x86\x92 active",
                                                  first["peak_db"].get<double>(), first["rms_db"].get<double>())}));
  EXPECT_EQ((*result)["channelWavs"], json::array());
  // Channel 1 is mixed at 0.6 and channel 2 at 0.5, so the first is the loudest.
  EXPECT_EQ((*result)["primaryChannel"], 1);
  std::vector<std::string> assessments;
  for (const auto& entry : (*result)["channelAnalysis"]) assessments.push_back(entry["assessment"]);
  // ffmpeg's sine has an amplitude of 1/8, about -21 dB mean. A volume of 0.03 takes off another
  // 30.5 dB, which puts channel 4 near -51.5, between the limits of -55 and -35; channels 1 and 2
  // stay above -28.
  EXPECT_EQ(assessments, (std::vector<std::string>{"active", "active", "silent", "weak"}));
  const fs::path dir = (*result)["dir"].get<std::string>();
  EXPECT_TRUE(dir.filename().string().starts_with("kiv_channels_"));
  EXPECT_EQ(dir, fs::canonical(dir));
  for (const auto& channel : (*result)["channels"]) {
    auto probed = testing::probe(channel.get<std::string>());
    EXPECT_EQ(probed.channels, 1);
    // MP3 frames have a fixed length and the encoder pads the ends, so the duration is compared
    // with some room.
    EXPECT_NEAR(probed.duration, 4, 0.1);
  }
  EXPECT_EQ(testing::probe((*result)["all"].get<std::string>()).channels, 1);
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().extension(), ".wav") << e.path();
  EXPECT_TRUE(channel_jobs.empty() && mix_jobs.empty()) << "nothing stored without a transcript";
}

TEST_P(Split, ForATranscriptItStoresTheChannelFilesAndQueuesThePeakJobs) {
  auto db = Db::open(database_path().value()).value();
  ASSERT_TRUE(ensure_transcripts_table(db).ok());
  // The row has to be there first, because the split stores its result on an existing record,
  // which is read back below.
  ASSERT_TRUE(db.exec("INSERT INTO simple_transcripts (id, filename, status, created_at) VALUES ('t1','court.trm','AUDIO_ONLY','2025')").ok());
  auto trm = make_court_recording(home.root() / "court.trm", 2);
  // The blanks around the id are deliberate: the folder and the record must still be those of
  // "t1".
  auto result = split_audio_channels(services, trm.string(), "  t1 ");
  ASSERT_TRUE(result.ok()) << result.error();
  const fs::path dir = (*result)["dir"].get<std::string>();
  // The expected path is made canonical as well, since the split returns a resolved path and the
  // temporary home may be reached through a link.
  EXPECT_EQ(dir.parent_path(), fs::canonical(home.root() / "data" / "Kivaro" / "t1" / "trm_split"));
  auto again = trm_split_working_dir("t1", trm.string());
  EXPECT_EQ(again.value(), dir) << "the same recording keeps its folder";

  auto record = get_transcript("t1").value();
  ASSERT_TRUE(record->channel_files);
  EXPECT_TRUE(record->channel_files->starts_with("{\"allMixPath\":")) << *record->channel_files;
  const json files = json::parse(*record->channel_files);
  std::vector<std::string> keys;
  // The JSON object keeps its keys sorted, so this compares the complete set of stored keys and
  // not the order in which they were written.
  for (auto it = files.begin(); it != files.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"allMixPath", "channelAnalysis", "channelCount", "channelLayout",
                                            "channelPaths", "channelWavPaths", "duration", "primaryChannel"}));
  // The record now plays the mix, and the mix job below must get the same path.
  EXPECT_EQ(record->file_url, files["allMixPath"].get<std::string>());
  ASSERT_EQ(channel_jobs.size(), 1u);
  EXPECT_EQ(channel_jobs[0].second.size(), 4u);
  ASSERT_EQ(mix_jobs.size(), 1u);
  EXPECT_EQ(mix_jobs[0].second, files["allMixPath"]);
}

TEST_P(Split, ATrmWithFewerChannelsIsSplitIntoTheRecorderFormatsFourWithTheMissingOnesSilent) {
  // The same audio is split under two names. As a WAV it keeps its two channels, which shows that
  // the recorder rule depends on the extension.
  auto stereo = testing::make_sine(home.root() / "two.wav", 1, 44100, 2);
  auto as_wav = split_audio_channels(services, stereo.string(), std::nullopt);
  ASSERT_TRUE(as_wav.ok()) << as_wav.error();
  EXPECT_EQ((*as_wav)["channelCount"], 2);
  EXPECT_EQ((*as_wav)["channels"].size(), 2u);

  // The upper-case name also covers the comparison that ignores case.
  fs::copy_file(stereo, home.root() / "HEARING.TRM");
  testing::LogCapture log;
  auto as_trm = split_audio_channels(services, (home.root() / "HEARING.TRM").string(), std::nullopt);
  ASSERT_TRUE(as_trm.ok()) << as_trm.error();
  EXPECT_EQ(log.starting_with("info [kiv:audio] TRM file reported"),
            (std::vector<std::string>{"info [kiv:audio] TRM file reported 2 channels, forcing 4 for recorder format"}));
  EXPECT_EQ((*as_trm)["channelCount"], 4);
  std::vector<std::string> assessments;
  for (const auto& entry : (*as_trm)["channelAnalysis"]) assessments.push_back(entry["assessment"]);
  // Channels 3 and 4 do not exist in the file; pan gives silence for them and their loudness runs
  // then say so.
  EXPECT_EQ(assessments, (std::vector<std::string>{"active", "active", "silent", "silent"}));
  ASSERT_EQ((*as_trm)["channels"].size(), 4u);
  for (int n = 1; n <= 4; ++n) {
    const fs::path channel = (*as_trm)["channels"][n - 1].get<std::string>();
    EXPECT_EQ(channel.filename(), "ch" + std::to_string(n) + ".mp3");
    auto probed = testing::probe(channel);
    EXPECT_EQ(probed.channels, 1) << channel;
    EXPECT_NEAR(probed.duration, 1, 0.1) << channel;
  }
  // The last channel wins a tie, so 2 is expected here and not 1.
  EXPECT_EQ((*as_trm)["primaryChannel"], 2);
}

TEST_P(Split, WithoutAKnownDurationTheFadeOutIsLeftOut) {
  // The real path is looked up before a fake of the same name is installed, because the fake has
  // to call it.
  auto real_ffmpeg = run_captured({"sh", "-c", "command -v ffmpeg"});
  ASSERT_TRUE(real_ffmpeg.ok() && real_ffmpeg->exit.success());
  const std::string ffmpeg_path = trim_blanks(real_ffmpeg->out);
  auto trm = make_court_recording(home.root() / "court.trm", 2);
  const fs::path calls = home.root() / "ffmpeg-calls.txt";
  testing::FakePrograms fakes(home.root() / "bin");
  // A duration of "N/A" is what makes it unknown; the channels are still reported, so the split
  // goes ahead with four.
  fakes.add("ffprobe", R"(printf '%s' '{"format":{"duration":"N/A"},"streams":[{"channel_layout":"4.0","channels":4,"codec_type":"audio","index":0}]}')");
  // Each call adds one line with its arguments to the file, then exec hands the same arguments to
  // the real ffmpeg, so the split produces real files.
  fakes.add("ffmpeg", "printf '%s\n' \"$*\" >> '" + calls.string() + "'\nexec '" + ffmpeg_path + "' \"$@\"");
  auto result = split_audio_channels(services, trm.string(), std::nullopt);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ((*result)["duration"], 0);

  std::ifstream in(calls);
  std::vector<std::string> fades;
  // Cuts the filter out of the logged line from "afade" to the next blank, which works because the
  // filter text contains none.
  for (std::string line; std::getline(in, line);)
    if (auto at = line.find("afade"); at != std::string::npos) fades.push_back(line.substr(at, line.find(' ', at) - at));
  // Four channel fades of 0.2 s, then the mix at 0.25 s, in the order of the runs. A fade-out
  // would show up as "t=out".
  EXPECT_EQ(fades, (std::vector<std::string>{"afade=t=in:st=0:d=0.2", "afade=t=in:st=0:d=0.2", "afade=t=in:st=0:d=0.2",
                                             "afade=t=in:st=0:d=0.2", "afade=t=in:st=0:d=0.25"}));
  // The recording lasts 2 s and is measured from second 1. A fade-out that started at 0 would have
  // left this part silent.
  EXPECT_GT(mean_volume((*result)["all"].get<std::string>(), 1), -45) << "the mix is heard to its end";
  EXPECT_GT(mean_volume((*result)["channels"][0].get<std::string>(), 1), -45);
}

INSTANTIATE_TEST_SUITE_P(Locales, Split, ::testing::ValuesIn(testing::test_locales()), testing::locale_test_name);

// A folder's files and their bytes.
std::map<std::string, std::string> folder_contents(const fs::path& dir) {
  std::map<std::string, std::string> files;
  // A missing folder reads as empty, so one that was deleted by mistake shows up as a difference
  // and does not throw.
  if (!fs::exists(dir)) return files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

// The entries of the temporary folder that a split without a transcript made.
std::vector<std::string> channel_folders(const fs::path& temp) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(temp))
    if (entry.path().filename().string().starts_with("kiv_channels_")) found.push_back(entry.path().filename());
  return found;
}

// A split that is cancelled leaves its folder as it found it: an
// earlier split's files whole, nothing half written, a folder it made gone.
class SplitCleanup : public ::testing::Test {
 protected:
  // A complete split is made first with the real ffmpeg, so the folder, the record and the job
  // counter all hold something that a later cancel could damage.
  void SetUp() override {
    setenv("TMPDIR", temp.c_str(), 1);
    fs::create_directories(temp);
    // Both hooks raise one counter, as these tests only ask whether a job was started at all.
    services.spawn_channel_peaks = [this](const std::string&, const std::vector<std::string>&) { ++peak_jobs; };
    services.spawn_mix_peaks = [this](const std::string&, const std::string&) { ++peak_jobs; };
    auto db = Db::open(database_path().value()).value();
    ASSERT_TRUE(ensure_transcripts_table(db).ok());
    ASSERT_TRUE(db.exec("INSERT INTO simple_transcripts (id, filename, status, created_at) "
                        "VALUES ('t1','court.trm','AUDIO_ONLY','2025')").ok());
    trm = make_court_recording(home.root() / "court.trm", 2).string();
    auto first = split_audio_channels(services, trm, "t1");
    ASSERT_TRUE(first.ok()) << first.error();
    dir = (*first)["dir"].get<std::string>();
    // A file the split knows nothing about; it must survive the cleanup.
    std::ofstream(dir / "notes.txt") << "kept";
    // Taken after the notes were written, so they belong to the state that is compared later.
    before = folder_contents(dir);
    ASSERT_EQ(before.size(), 6u);  // four channels, the mix and the notes
    record = get_transcript("t1").value().value();
    // The first split has started jobs of its own, so later checks compare with this count and not
    // with zero.
    jobs_before = peak_jobs;
  }
  // Compares contents as well as names, so an MP3 that was overwritten is noticed. The last check
  // covers splits without a transcript, whose own folder under TMPDIR must be gone.
  void expect_as_before(const std::string& what) {
    EXPECT_EQ(folder_contents(dir), before) << what;
    auto now = get_transcript("t1").value().value();
    EXPECT_EQ(now.channel_files, record.channel_files) << what;
    EXPECT_EQ(now.file_url, record.file_url) << what;
    EXPECT_EQ(peak_jobs, jobs_before) << what << ": no peak job for a split that did not finish";
    EXPECT_EQ(channel_folders(temp), std::vector<std::string>()) << what;
  }

  testing::TempHome home;
  // Built from home, which therefore has to stay declared above it.
  fs::path temp = home.root() / "tmp";
  PendingOpenKivPaths pending;
  AppServices services{pending, nullptr};
  int peak_jobs = 0;
  std::string trm;
  fs::path dir;
  std::map<std::string, std::string> before;
  Transcript record;
  int jobs_before = 0;
  const fs::path log = home.root() / "ffmpeg-calls.txt";
};

// The names of a folder's files.
std::set<std::string> file_names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : folder_contents(dir)) names.insert(name);
  return names;
}

// A run that fails leaves what the runs before it finished, under their own
// names, and nothing half written; the record and the peaks stay as they were.
TEST_F(SplitCleanup, AFailingRunKeepsWhatTheRunsBeforeItFinished) {
  const std::string real = testing::real_program("ffmpeg");
  testing::FakePrograms fakes(home.root() / "bin");
  const std::set<std::string> wavs = {"ch1_raw.wav", "ch2_raw.wav", "ch3_raw.wav", "ch4_raw.wav", "all_mix_raw.wav"};
  // Takes the first set by value, so joining sets leaves wavs unchanged for the next case.
  auto with = [](std::set<std::string> a, const std::set<std::string>& b) {
    a.insert(b.begin(), b.end());
    return a;
  };
  struct Case {
    // The file name at which the wrapper makes ffmpeg fail. A WAV's name returns later as an
    // input, but the first call that mentions it is the one that writes it.
    const char* fails;
    const char* error;
    std::set<std::string> finished;  // beside the earlier split's files
  };
  // The expected sets follow the order of the runs. The mix WAV comes after four channel WAVs, and
  // the MP3 of channel 2 comes after five WAVs, the loudness runs and ch1.mp3.
  const Case cases[] = {
      {"ch1_raw.wav", "ffmpeg WAV split ch1 exited with error", {}},
      {"all_mix_raw.wav", "ffmpeg all-mix WAV exited with error",
       {"ch1_raw.wav", "ch2_raw.wav", "ch3_raw.wav", "ch4_raw.wav"}},
      {"ch2.mp3.partial", "ffmpeg WAV\xE2\x86\x92MP3 ch2 exited with error", with(wavs, {"ch1.mp3"})},
      {"all_mix.mp3.partial", "ffmpeg all-mix WAV\xE2\x86\x92MP3 exited with error",
       with(wavs, {"ch1.mp3", "ch2.mp3", "ch3.mp3", "ch4.mp3"})},
  };
  for (const Case& c : cases) {
    // The earlier split's MP3s are cleared away, since they have the same names as those this run
    // may leave and would hide the difference.
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "notes.txt") << "kept";
    fakes.add("ffmpeg", testing::wrapping_script(real, log, c.fails, "exit 1"));
    auto result = split_audio_channels(services, trm, "t1");
    ASSERT_FALSE(result.ok()) << c.fails;
    EXPECT_EQ(result.error(), c.error);
    // An exact match, so a leftover ".partial" or the output of the failed run would break it, and
    // ch1.mp3 must already have its final name.
    EXPECT_EQ(file_names(dir), with(c.finished, {"notes.txt"})) << c.fails;
    auto now = get_transcript("t1").value().value();
    EXPECT_EQ(now.channel_files, record.channel_files) << c.fails;
    EXPECT_EQ(peak_jobs, jobs_before) << c.fails << ": no peak job for a split that did not finish";
  }
}

TEST_F(SplitCleanup, ACancelledRunIsTerminatedAndNothingAfterItRuns) {
  const std::string real = testing::real_program("ffmpeg");
  testing::FakePrograms fakes(home.root() / "bin");
  struct Case { const char* blocks; std::optional<std::string> transcript; };
  // Mixes early and late runs with both kinds of folder: the transcript's, which has earlier files
  // in it, and a temporary one that the split made itself.
  for (const auto& [blocks, transcript] : {Case{"ch3.mp3.partial", "t1"}, Case{"ch1_raw.wav", "t1"},
                                           Case{"ch2_raw.wav", std::nullopt}, Case{"all_mix.mp3.partial", std::nullopt}}) {
    // Emptied for each round, so that the last line read below belongs to this round's split.
    fs::remove(log);
    const fs::path marker = home.root() / "blocked";
    // A marker left from the round before would end the wait at once, and the cancel could come
    // before ffmpeg runs.
    fs::remove(marker);
    fakes.add("ffmpeg", testing::wrapping_script(real, log, blocks, testing::block_until_terminated(marker)));
    CancelToken cancel;
    // The split blocks inside ffmpeg, so it needs a thread of its own while this one cancels it.
    auto split = std::async(std::launch::async, [&] { return split_audio_channels(services, trm, transcript, cancel); });
    ASSERT_TRUE(testing::wait_for_file(marker, split)) << blocks;
    // Sent only once the marker shows that the chosen run has started, so a running program is
    // stopped and not one that was still to come.
    cancel.cancel();
    auto result = split.get();
    ASSERT_FALSE(result.ok()) << blocks;
    EXPECT_EQ(result.error(), kSplitCancelled);
    const auto calls = testing::file_lines(log);
    ASSERT_FALSE(calls.empty());
    // The output path is the last argument of the runs chosen here, so the last logged call must
    // end with the name that blocked.
    EXPECT_TRUE(calls.back().ends_with(blocks)) << "no run after the cancelled one: " << calls.back();
    expect_as_before(blocks);
  }
}

TEST_F(SplitCleanup, ACancelledCommandStartsNothing) {
  testing::FakePrograms fakes(home.root() / "bin");
  // With no name to stop at, the wrapper serves only to log calls.
  fakes.add("ffmpeg", testing::wrapping_script(testing::real_program("ffmpeg"), log));
  // The overload without a token uses services.stopping, so cancelling it beforehand stops the
  // split at the probe.
  services.stopping.cancel();
  auto result = split_audio_channels(services, trm, "t1");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), kSplitCancelled);
  // The file is written by the wrapper, so its absence means that ffmpeg was not called.
  EXPECT_FALSE(fs::exists(log)) << "no ffmpeg run";
  expect_as_before("stopping");
}

class SplitRules : public testing::LocaleTest {};

TEST_P(SplitRules, VolumeReportsAssessmentsAndFolderNames) {
  // Two lines end in a carriage return and line feed and one in a line feed alone. The "-inf" is
  // read as a real value and not as a missing one.
  const std::string report = "[Parsed_volumedetect_0 @ 0x1] n_samples: 88200\r\n"
                             "[Parsed_volumedetect_0 @ 0x1] mean_volume: -20.5 dB\r\n"
                             "[Parsed_volumedetect_0 @ 0x1] max_volume: -inf dB\n";
  EXPECT_DOUBLE_EQ(parse_volumedetect_value(report, "mean_volume"), -20.5);
  EXPECT_TRUE(std::isinf(parse_volumedetect_value(report, "max_volume")));
  struct Value { const char* text; double value; };
  // In the second text the first line has no number, so the next one counts, double colon
  // included. A decimal comma, two signs or no blank before "dB" all make a value unreadable and
  // give -100.
  for (auto [text, value] : {Value{"nothing here", -100}, Value{"mean_volume: loud dB\nmean_volume:: -3 dB", -3},
                             Value{"mean_volume: +4.5 dB", 4.5}, Value{"mean_volume: 1.5e-1 dB", 0.15},
                             Value{"mean_volume: -20,5 dB", -100}, Value{"mean_volume: +-2 dB", -100},
                             Value{"mean_volume: 12.5dB", -100}})
    EXPECT_DOUBLE_EQ(parse_volumedetect_value(text, "mean_volume"), value) << text;
  EXPECT_TRUE(std::isnan(parse_volumedetect_value("mean_volume: NaN dB", "mean_volume")));
  EXPECT_TRUE(std::isinf(parse_volumedetect_value("mean_volume: Infinity dB", "mean_volume")));
  struct Case { double mean; const char* assessment; };
  // The limits themselves belong to the quieter class: -35 is "weak" and -55 is "silent".
  for (auto [mean, assessment] : {Case{-34.9, "active"}, Case{-35, "weak"}, Case{-54.9, "weak"},
                                  Case{-55, "silent"}, Case{-100, "silent"}, Case{std::nan(""), "silent"}})
    EXPECT_EQ(assess_channel(mean), assessment) << mean;

  testing::TempHome home;
  const std::string long_stem(100, 'x');
  auto dir = trm_split_working_dir("t2", "/rec/" + long_stem + ".trm");
  ASSERT_TRUE(dir.ok()) << dir.error();
  const std::string name = dir->filename().string();
  // The 100 characters of the stem are cut to 80, then follow an underscore and 16 hex digits, 97
  // in all.
  EXPECT_EQ(name.size(), 80u + 1 + 16);
  EXPECT_EQ(name.substr(0, 81), std::string(80, 'x') + "_");
  // Stem and transcript are the same here, so only the hash of the full path can tell the two
  // folders apart.
  EXPECT_NE(trm_split_working_dir("t2", "/other/" + long_stem + ".trm").value(), *dir);
}

INSTANTIATE_TEST_SUITE_P(Locales, SplitRules, ::testing::ValuesIn(testing::test_locales()), testing::locale_test_name);

// ffprobe output for one audio stream, as the plan reads it.
AudioProbe probe_of(const std::string& streams, const std::string& duration) {
  // The duration is put in as it stands, so a case chooses between a JSON string, with its own
  // quotes, and a bare number such as 10.05.
  return probe_from_output(R"({"format":{"duration":)" + duration + R"(},"streams":[)" + streams + "]}");
}

TEST(SplitPlan, RunsFollowFromTheProbeAlone) {
  struct Case {
    const char* what;
    AudioProbe probe;
    std::string input;
    std::string folder;
    int32_t reported, channels;
    std::string layout;
    double duration;
    std::string channel_fade, mix_fade;
    std::string input_arg, folder_arg;  // as ffmpeg receives them
  };
  const std::string four = R"({"index":0,"codec_type":"audio","channels":4,"channel_layout":"4.0"})";
  // Above 0.6 s the expected fade-out starts 0.3 s before the end for channels and mix alike: 0.61
  // gives 0.31 and 4 gives 3.7. At exactly 0.6 it starts at 0. The two-hour case pins the digits
  // to full precision.
  const std::vector<Case> cases = {
      {"a court recording of two hours", probe_of(four, "\"7200.000023\""), "/rec/Hearing 1.trm", "/out", 4, 4, "4.0",
       7200.000023, "afade=t=in:st=0:d=0.2,afade=t=out:st=7199.700022999999:d=0.2",
       "afade=t=in:st=0:d=0.25,afade=t=out:st=7199.700022999999:d=0.25", "/rec/Hearing 1.trm", "/out"},
      {"a stereo WAV of 0.61 s",
       probe_of(R"({"index":0,"codec_type":"audio","channels":2,"channel_layout":"stereo"})", "\"0.61\""),
       "/rec/a.wav", "/out", 2, 2, "stereo", 0.61, "afade=t=in:st=0:d=0.2,afade=t=out:st=0.31:d=0.2",
       "afade=t=in:st=0:d=0.25,afade=t=out:st=0.31:d=0.25", "/rec/a.wav", "/out"},
      {"a mono file of exactly 0.6 s", probe_of(R"({"index":0,"codec_type":"audio","channels":1})", "\"0.6\""),
       "/rec/m.mp3", "/out", 1, 1, "", 0.6, "afade=t=in:st=0:d=0.2,afade=t=out:st=0:d=0.2",
       "afade=t=in:st=0:d=0.25,afade=t=out:st=0:d=0.25", "/rec/m.mp3", "/out"},
      {"a .TRM reporting two channels, duration unknown",
       probe_of(R"({"index":0,"codec_type":"audio","channels":2,"channel_layout":"stereo"})", "\"N/A\""),
       "/rec/HEARING.TRM", "/out", 2, 4, "stereo", 0, "afade=t=in:st=0:d=0.2", "afade=t=in:st=0:d=0.25",
       "/rec/HEARING.TRM", "/out"},
      {"a .trm reporting three channels",
       probe_of(R"({"index":0,"codec_type":"audio","channels":3,"channel_layout":"3.0"})", "\"2\""), "/rec/three.trm",
       "/out", 3, 4, "3.0", 2, "afade=t=in:st=0:d=0.2,afade=t=out:st=1.7:d=0.2",
       "afade=t=in:st=0:d=0.25,afade=t=out:st=1.7:d=0.25", "/rec/three.trm", "/out"},
      {"a .trm reporting six channels",
       probe_of(R"({"index":0,"codec_type":"audio","channels":6,"channel_layout":"5.1"})", "10.05"), "/rec/six.trm",
       "/out", 6, 6, "5.1", 10.05, "afade=t=in:st=0:d=0.2,afade=t=out:st=9.75:d=0.2",
       "afade=t=in:st=0:d=0.25,afade=t=out:st=9.75:d=0.25", "/rec/six.trm", "/out"},
      {"a .trm whose only stream is video", probe_of(R"({"index":0,"codec_type":"video"})", "\"2.5\""),
       "/rec/v.trm", "/out", 1, 4, "", 2.5, "afade=t=in:st=0:d=0.2,afade=t=out:st=2.2:d=0.2",
       "afade=t=in:st=0:d=0.25,afade=t=out:st=2.2:d=0.25", "/rec/v.trm", "/out"},
      {"relative names that begin with a dash", probe_of(four, "\"4\""), "-court.trm", "-out", 4, 4, "4.0", 4,
       "afade=t=in:st=0:d=0.2,afade=t=out:st=3.7:d=0.2", "afade=t=in:st=0:d=0.25,afade=t=out:st=3.7:d=0.25",
       "./-court.trm", "./-out"},
  };
  using Argv = std::vector<std::string>;
  for (const auto& c : cases) {
    // Nothing is run and the paths need not exist, since the plan only puts names together.
    const SplitPlan plan = plan_channel_split(c.probe, c.input, c.folder);
    EXPECT_EQ(plan.reported_channels, c.reported) << c.what;
    // A fatal check, because the indexes into the runs below are worked out from this count.
    ASSERT_EQ(plan.channels, c.channels) << c.what;
    EXPECT_EQ(plan.layout, c.layout) << c.what;
    EXPECT_EQ(plan.duration, c.duration) << c.what;
    const size_t n = static_cast<size_t>(c.channels);
    // Three runs per channel and two for the mix, so 8 for stereo and 14 for four channels.
    ASSERT_EQ(plan.runs.size(), 3 * n + 2) << c.what;
    const fs::path folder = c.folder;
    // Builds the paths as ffmpeg gets them. For the folder "-out" that is "./-out", while the
    // output fields of the plan keep the plain name.
    auto in = [&](const std::string& name) { return c.folder_arg + "/" + name; };
    for (size_t i = 0; i < n; ++i) {
      const std::string ch = "ch" + std::to_string(i + 1);
      const SplitRun& wav = plan.runs[i];
      EXPECT_EQ(wav.step, SplitStep::ChannelWav) << c.what;
      EXPECT_EQ(wav.argv, (Argv{"ffmpeg", "-y", "-i", c.input_arg, "-filter_complex",
                                "pan=mono|c0=c" + std::to_string(i), "-ar", "44100", in(ch + "_raw.wav")}))
          << c.what;
      EXPECT_EQ(wav.output, folder / (ch + "_raw.wav")) << c.what;
      // For four channels the runs are 0 to 3 for the channel WAVs, 4 for the mix WAV, 5 to 8 for
      // loudness, 9 to 12 for the channel MP3s and 13 for the mix MP3.
      const SplitRun& loudness = plan.runs[n + 1 + i];
      EXPECT_EQ(loudness.step, SplitStep::Loudness) << c.what;
      EXPECT_EQ(loudness.channel, static_cast<int>(i + 1)) << c.what;
      EXPECT_EQ(loudness.argv,
                (Argv{"ffmpeg", "-i", in(ch + "_raw.wav"), "-af", "volumedetect", "-f", "null", "-"}))
          << c.what;
      const SplitRun& mp3 = plan.runs[2 * n + 1 + i];
      EXPECT_EQ(mp3.step, SplitStep::ChannelMp3) << c.what;
      // Reads the raw WAV and not the recording, and names the mp3 format because ".partial" does
      // not tell ffmpeg which one to write.
      EXPECT_EQ(mp3.argv, (Argv{"ffmpeg", "-y", "-i", in(ch + "_raw.wav"), "-af", c.channel_fade, "-c:a",
                                "libmp3lame", "-q:a", "2", "-f", "mp3", in(ch + ".mp3.partial")}))
          << c.what;
      EXPECT_EQ(plan.channel_mp3s[i].written, folder / (ch + ".mp3.partial")) << c.what;
      EXPECT_EQ(plan.channel_mp3s[i].kept, folder / (ch + ".mp3")) << c.what;
    }
    EXPECT_EQ(plan.runs[n].step, SplitStep::MixWav) << c.what;
    // "-ac 1" mixes down whatever channels the recording really has, so this run is the same for a
    // forced count of four.
    EXPECT_EQ(plan.runs[n].argv,
              (Argv{"ffmpeg", "-y", "-i", c.input_arg, "-ac", "1", "-ar", "44100", in("all_mix_raw.wav")}))
        << c.what;
    EXPECT_EQ(plan.runs.back().step, SplitStep::MixMp3) << c.what;
    EXPECT_EQ(plan.runs.back().argv, (Argv{"ffmpeg", "-y", "-i", in("all_mix_raw.wav"), "-af", c.mix_fade, "-c:a",
                                           "libmp3lame", "-q:a", "2", "-f", "mp3", in("all_mix.mp3.partial")}))
        << c.what;
    EXPECT_EQ(plan.mix_mp3.kept, folder / "all_mix.mp3") << c.what;
    EXPECT_EQ(plan.channel_wavs.size(), n) << c.what;
    EXPECT_EQ(plan.mix_wav, folder / "all_mix_raw.wav") << c.what;
  }
}

TEST(ChannelFilesText, FillsEveryKeyWithoutFailingOnOddValues) {
  // Only two keys are given, and one list entry is a number. That entry is dropped, the other keys
  // get their defaults, and the whole number 120 is stored as a floating-point duration.
  const json stored = json::parse(channel_files_text(json{{"channels", {"/a/ch1.mp3", 7, "/a/ch2.mp3"}}, {"duration", 120}}));
  EXPECT_EQ(stored, (json{{"allMixPath", ""}, {"channelAnalysis", nullptr}, {"channelCount", 0}, {"channelLayout", ""},
                          {"channelPaths", {"/a/ch1.mp3", "/a/ch2.mp3"}}, {"channelWavPaths", json::array()},
                          {"duration", 120.0}, {"primaryChannel", 1}}));
}

}  // namespace
}  // namespace kiv
