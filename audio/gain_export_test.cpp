#include "audio/gain_export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <fstream>
#include <sstream>

#include "audio/split.h"
#include "audio/tools.h"
#include "core/files.h"
#include "core/text.h"
#include "testing/fixtures/audio_fixtures.h"
#include "testing/fixtures/ffmpeg_fixture.h"
#include "testing/fixtures/log_capture.h"
#include "testing/fixtures/temp_home.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using ::testing::MatchesRegex;

// Makes the folder and names it in TMPDIR.
fs::path use_temp_dir(const fs::path& dir) {
  fs::create_directories(dir);
  // The variable holds for the whole process, so the last call wins: outputs made from here on are
  // expected below this folder.
  setenv("TMPDIR", dir.c_str(), 1);
  return dir;
}

// Decibels relative to full scale: 0 is the loudest a sample can be, and quieter sound is more
// negative.
struct Levels {
  double peak_db;
  double mean_db;
};

// What ffmpeg's volumedetect hears in a file.
Levels levels(const fs::path& file) {
  // volumedetect reports through ffmpeg's log on stderr, so the log level is left alone here; the
  // null muxer throws the decoded audio away.
  auto run = run_captured({"ffmpeg", "-hide_banner", "-nostdin", "-i", file.string(), "-af",
                           "volumedetect", "-f", "null", "-"});
  // EXPECT rather than ASSERT, because ASSERT can only return from a void function. The next line
  // then guards the dereference of a run that never started.
  EXPECT_TRUE(run.ok() && run->exit.success()) << file;
  // A level of -100 would pass the test for silence, but the EXPECT above has already failed the
  // test by then.
  if (!run.ok()) return {-100, -100};
  return {parse_volumedetect_value(run->err, "max_volume"),
          parse_volumedetect_value(run->err, "mean_volume")};
}

// An amplitude of 0.1 gives -20 dB and a factor of 2 gives +6.02 dB. Zero gives minus infinity, so
// silence has to be checked without this function.
double decibels(double amplitude) { return 20 * std::log10(amplitude); }

// A file that cannot be opened reads as an empty string, so comparing with non-empty bytes also
// shows that the file exists.
std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Names of files and subfolders, one level deep. The error_code form does not throw on a missing
// folder but yields no entries, so an empty list means either an empty folder or none at all.
// Sorting is needed because the directory order is unspecified.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs in the classic and in the comma-decimal locale.
class AudioOutputs : public testing::LocaleTest {
 protected:
  // Declared first because the initialisers below call home.root(), and members are built in the
  // order of their declaration.
  testing::TempHome home;
  // The fixtures make their folder in the temporary folder of the moment:
  // one of their own, apart from the tools' outputs.
  fs::path inputs = use_temp_dir(home.root() / "in");
  testing::AudioFixtures fixtures;
  // Must stay below fixtures: building it moves TMPDIR from "in" to "tmp", and the fixtures have
  // to take their folder before that. Otherwise inputs would turn up among the outputs that tests
  // list and count.
  fs::path temp = use_temp_dir(home.root() / "tmp");
  // Four sines of known amplitude, one channel each.
  const std::vector<double> amplitudes = {0.2, 0.2, 0.4, 0.1};
  // The factors in these expressions repeat the amplitudes list above, which the remix test uses
  // to work out the expected level; change both together. The result is two seconds at 44.1 kHz.
  fs::path four_tones(const std::string& name) {
    return fixtures.tone(name,
                         {"0.2*sin(2*PI*300*t)", "0.2*sin(2*PI*1100*t)", "0.4*sin(2*PI*2300*t)",
                          "0.1*sin(2*PI*4700*t)"},
                         44100, 2);
  }
  // ffmpeg on PATH through a stand-in that logs each call's arguments.
  fs::path log_ffmpeg_calls(testing::FakePrograms& fakes) {
    // Kept outside temp, so listings of the outputs never include the log.
    const fs::path log = home.root() / "ffmpeg-calls.txt";
    fakes.add("ffmpeg", testing::wrapping_script(testing::real_program("ffmpeg"), log));
    return log;
  }
};

// Each TEST_P below runs once per locale. In a comma-decimal locale, a number formatted by the
// locale would read "1,5000", and a comma separates filters in an ffmpeg graph.
INSTANTIATE_TEST_SUITE_P(Locales, AudioOutputs, ::testing::ValuesIn(testing::test_locales()),
                         testing::locale_test_name);

// Measures level as well as format, since a wrong channel or gain would still give a valid WAV.
// The four source amplitudes differ, so taking the wrong channel shows up as a wrong level.
TEST_P(AudioOutputs, AnExportIsTheChannelAloneInMono48kAtTheGainsLevel) {
  const fs::path input = fixtures.tone(
      "levels.wav", {"0.4*sin(2*PI*300*t)", "0.1*sin(2*PI*500*t)", "0", "0.025*sin(2*PI*700*t)"},
      44100, 2);
  struct Case {
    int32_t channel;
    double gain;
    const char* gain_in_name;
    double amplitude;  // of the output; 0 for silence
  };
  // The expected amplitude is the source's times the gain: channel 3 at 10 gives 0.025 * 10 =
  // 0.25, and channel 1 at 2 gives 0.1 * 2 = 0.2. Channel 2 is silent, so even a gain of 10 leaves
  // 0. The results stay below 1, so clipping cannot blur the comparison.
  const std::vector<Case> cases = {
      {1, 1, "1.00", 0.1},    {1, 2, "2.00", 0.2}, {0, 1, "1.00", 0.4},
      {3, 10, "10.00", 0.25}, {2, 10, "10.00", 0},
  };
  std::map<std::pair<int32_t, double>, double> peaks;
  for (const auto& c : cases) {
    const int64_t before = seconds_stamp();
    auto out = export_channel_with_gain(input.string(), c.channel, c.gain);
    ASSERT_TRUE(out.ok()) << out.error();
    const fs::path file = *out;
    EXPECT_EQ(file.parent_path(), temp);
    EXPECT_THAT(file.filename().string(),
                MatchesRegex("kiv_ch" + std::to_string(c.channel) + "_gain_" +
                             std::string(c.gain_in_name) + "_[0-9]+_[0-9a-f]{8}\\.wav"));
    // In "kiv_ch1_gain_1.00_SECONDS_TAG.wav" the gain starts at index 13, so the next "_" is the
    // one before the seconds, for "10.00" too. stoll stops at the "_" after them. The index holds
    // only for one-digit channels.
    const int64_t stamp =
        std::stoll(file.filename().string().substr(file.filename().string().find("_", 13) + 1));
    EXPECT_TRUE(stamp >= before && stamp <= seconds_stamp()) << stamp;
    const auto probed = testing::probe(file);
    EXPECT_EQ(probed.channels, 1);
    EXPECT_EQ(probed.sample_rate, 48000);
    EXPECT_EQ(probed.codec, "pcm_s16le");
    EXPECT_NEAR(probed.duration, 2, 0.01);
    const Levels heard = levels(file);
    // One step of a 16-bit sample is about -90.3 dB, so a peak below -90 leaves room for no more
    // than that. The level checks are skipped because decibels(0) is not finite.
    if (c.amplitude == 0) {
      EXPECT_LT(heard.peak_db, -90) << "channel " << c.channel << " is silent";
      continue;
    }
    EXPECT_NEAR(heard.peak_db, decibels(c.amplitude), 0.2) << c.channel << " at " << c.gain;
    // A sine's effective value is its amplitude divided by the square root of 2, which is 3.01 dB
    // less. The mean also shows that the tone lasts the whole file, which a peak alone would not.
    EXPECT_NEAR(heard.mean_db, decibels(c.amplitude) - 3.01, 0.2) << c.channel << " at " << c.gain;
    peaks[{c.channel, c.gain}] = heard.peak_db;
  }
  const auto peak = [&](int32_t channel, double gain) {
    return peaks[std::make_pair(channel, gain)];
  };
  // Needs the cases {1, 1} and {1, 2} above: the map's operator[] would answer 0 dB for a missing
  // pair instead of failing.
  EXPECT_NEAR(peak(1, 2) - peak(1, 1), decibels(2), 0.1) << "a gain of 2 raises the level by 6 dB";
}

// Checks the mix by its mean level, since the four channels end up in one mono MP3 and cannot be
// measured apart.
TEST_P(AudioOutputs, ARemixMixesEachChannelAtItsFactorAndLeavesASilencedOneOut) {
  const fs::path input = four_tones("Court Room 2 (final).wav");
  const std::vector<double> boosts = {1, 1.5, 0, 1};
  testing::LogCapture log;
  auto out = remix_with_channel_boosts(input.string(), boosts);
  ASSERT_TRUE(out.ok()) << out.error();
  const fs::path file = *out;
  EXPECT_EQ(file.parent_path(), temp / "kiv_outputs");
  EXPECT_THAT(file.filename().string(),
              MatchesRegex("Court_Room_2__final__boosted_[0-9]+_[0-9a-f]{8}\\.mp3"));
  const auto probed = testing::probe(file);
  EXPECT_EQ(probed.codec, "mp3");
  EXPECT_EQ(probed.channels, 1);
  // Wider than the WAV's tolerance, because MP3 is coded in whole frames with padding.
  EXPECT_NEAR(probed.duration, 2, 0.1);

  // Sines of different frequencies add up in power; amix scales each of
  // its n inputs by 1/n.
  const auto mean_db = [&](const std::vector<double>& factors) {
    // With factors {1, 1.5, 0, 1} the scaled amplitudes are 0.05, 0.075, 0 and 0.025. Half their
    // squares add up to 0.004375, which is -23.6 dB. The silenced channel adds no power but still
    // counts in the divisor 4, because it remains an input of amix.
    double power = 0;
    for (size_t j = 0; j < factors.size(); ++j)
      power += std::pow(factors[j] * amplitudes[j] / 4, 2) / 2;
    return 10 * std::log10(power);
  };
  const double expected = mean_db(boosts);
  // These two guards test the arithmetic, not the output: a third channel left in would be 3.3 dB
  // louder, and a lost 1.5 factor 1.9 dB quieter. Both are far beyond the 0.3 dB allowed below, so
  // either mistake would be caught.
  ASSERT_GT(mean_db({1, 1.5, 1, 1}) - expected, 3) << "the silenced channel would be heard";
  ASSERT_GT(expected - mean_db({1, 1, 0, 1}), 1) << "the 1.5 factor would be heard";
  EXPECT_NEAR(levels(file).mean_db, expected, 0.3);

  // The log shows the boosts in their short form, while the filter text carries four decimals.
  EXPECT_EQ(
      log.starting_with("info [kiv:audio] remix_with_channel_boosts"),
      (std::vector<std::string>{
          "info [kiv:audio] remix_with_channel_boosts 4 channels, boosts=[1, 1.5, 0, 1], filter=" +
              remix_filter(boosts),
          "info [kiv:audio] remix_with_channel_boosts output: " + *out}));
}

TEST_P(AudioOutputs, FfmpegGetsExactlyTheseArguments) {
  const fs::path input = four_tones("in.wav");
  testing::FakePrograms fakes(home.root() / "bin");
  const fs::path calls = log_ffmpeg_calls(fakes);

  testing::LogCapture log;
  // The gain is rounded separately for each use: two decimals turn 0.005 into "0.01" in the name,
  // while the filter keeps "0.0050" with four. The name is therefore only a label, not the exact
  // gain.
  auto exported = export_channel_with_gain(input.string(), 0, 0.005);
  ASSERT_TRUE(exported.ok()) << exported.error();
  EXPECT_THAT(fs::path(*exported).filename().string(),
              MatchesRegex("kiv_ch0_gain_0\\.01_[0-9]+_[0-9a-f]{8}\\.wav"));
  auto remixed = remix_with_channel_boosts(input.string(), {1, 1.5, 0, 1});
  ASSERT_TRUE(remixed.ok()) << remixed.error();
  // Two lines for two calls: only ffmpeg is wrapped, so looking up the channel count leaves no
  // trace here. Each output path must be the very one the call returned.
  EXPECT_EQ(
      testing::file_lines(calls),
      (std::vector<std::string>{
          "-hide_banner -loglevel error -y -i " + input.string() +
              " -filter_complex [0:a]pan=mono|c0=c0,volume=0.0050[a] -map [a] -ar 48000 -f wav " +
              *exported,
          "-hide_banner -loglevel error -y -i " + input.string() +
              " -filter_complex "
              "[0:a]pan=mono|c0=c0,volume=1.0000[ch0];[0:a]pan=mono|c0=c1,volume=1.5000[ch1];"
              "[0:a]pan=mono|c0=c2,volume=0.0000[ch2];[0:a]pan=mono|c0=c3,volume=1.0000[ch3];"
              "[ch0][ch1][ch2][ch3]amix=inputs=4:duration=longest[out] -map [out] -c:a libmp3lame "
              "-q:a 2 " +
              *remixed}));
  EXPECT_EQ(
      log.starting_with("info [kiv:audio] export_channel_with_gain"),
      (std::vector<std::string>{"info [kiv:audio] export_channel_with_gain file=" + input.string() +
                                    " channel=0 gain=0.005",
                                "info [kiv:audio] export_channel_with_gain OK out=" + *exported}));
}

TEST_P(AudioOutputs, FilterTexts) {
  EXPECT_EQ(export_filter(2, 1.5), "[0:a]pan=mono|c0=c2,volume=1.5000[a]");
  EXPECT_EQ(export_filter(0, 0.005), "[0:a]pan=mono|c0=c0,volume=0.0050[a]");
  EXPECT_EQ(export_filter(7, 10), "[0:a]pan=mono|c0=c7,volume=10.0000[a]");
  // A single boost still passes through amix with one input, so the "[out]" label that the remix
  // maps exists for any number of boosts.
  EXPECT_EQ(remix_filter({2}),
            "[0:a]pan=mono|c0=c0,volume=2.0000[ch0];[ch0]amix=inputs=1:duration=longest[out]");
  EXPECT_EQ(
      remix_filter({1, 1.5, 0, 1}),
      "[0:a]pan=mono|c0=c0,volume=1.0000[ch0];[0:a]pan=mono|c0=c1,volume=1.5000[ch1];[0:a]pan=mono|"
      "c0=c2,"
      "volume=0.0000[ch2];[0:a]pan=mono|c0=c3,volume=1.0000[ch3];[ch0][ch1][ch2][ch3]amix=inputs=4:"
      "duration=longest[out]");
  // Four decimals are rounded, not cut off: 0.12345 becomes 0.1235, and 9.99999 carries over to
  // 10.0000.
  EXPECT_EQ(remix_filter({0.12345, 9.99999}),
            "[0:a]pan=mono|c0=c0,volume=0.1235[ch0];[0:a]pan=mono|c0=c1,volume=10.0000[ch1];[ch0]["
            "ch1]amix=inputs=2:"
            "duration=longest[out]");
}

TEST_P(AudioOutputs, ArgumentsAreCheckedChannelFirstBeforeAnythingRuns) {
  testing::FakePrograms fakes(home.root() / "bin");
  const fs::path calls = home.root() / "calls.txt";
  for (const char* tool : {"ffmpeg", "ffprobe"})
    fakes.add(tool, "echo \"$0\" >> '" + calls.string() + "'; exit 1");
  // The input is missing on purpose. An argument check made after the look at the file would
  // report the file instead, so the expected errors also pin the order.
  const std::string nowhere = (home.root() / "missing.wav").string();
  struct Case {
    std::function<Result<std::string>()> call;
    std::string error;
  };
  const std::string gain = "gain must be in (0, 10]";
  const std::string channel = "channel_index must be >= 0";
  // The outer lambda is called at once, but the one it returns runs later, in the loop. It
  // therefore copies the index and the gain, which are gone by then.
  const auto exporting = [&](int32_t index, double g) {
    return [=] { return export_channel_with_gain(nowhere, index, g); };
  };
  const auto remixing = [&](std::vector<double> b) {
    return [=] { return remix_with_channel_boosts(nowhere, b); };
  };
  // {-1, 0} breaks both export rules and must name the channel. NaN fails because the code asks
  // whether the gain is in range; asking whether it is out of range would let NaN through. {1, 11,
  // -1} must name the first bad boost, not the last.
  const std::vector<Case> cases = {
      {exporting(-1, 0), channel},
      {exporting(-1, 1), channel},
      {exporting(0, 0), gain},
      {exporting(0, -1), gain},
      {exporting(0, 10.01), gain},
      {exporting(0, std::nan("")), gain},
      {remixing({}), "boosts array must not be empty"},
      {remixing({1, 11, -1}), "boost for channel 1 must be in [0, 10], got 11"},
      {remixing({-0.5}), "boost for channel 0 must be in [0, 10], got -0.5"},
      {remixing({0, 10, 10.5}), "boost for channel 2 must be in [0, 10], got 10.5"},
  };
  testing::LogCapture log;
  for (const auto& c : cases) {
    auto answer = c.call();
    ASSERT_FALSE(answer.ok()) << answer.value();
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(calls)) << "no program ran";
  EXPECT_EQ(files_in(temp), std::vector<std::string>())
      << "nothing was written, not even the remix folder";
  // The call is logged before its arguments are checked, so a refused export leaves its info line
  // too.
  EXPECT_EQ(log.starting_with("info [kiv:audio] export_channel_with_gain file=" + nowhere +
                              " channel=0 gain=10.01"),
            std::vector<std::string>{"info [kiv:audio] export_channel_with_gain file=" + nowhere +
                                     " channel=0 gain=10.01"});
  // Two refusals for the channel and four for the gain.
  EXPECT_EQ(log.starting_with("error [kiv:audio] export_channel_with_gain invalid").size(), 6u);
}

TEST_P(AudioOutputs, AChannelTheFileLacksIsRefusedBeforeFfmpegRuns) {
  // Inputs come before the wrapper again, as the cases below count ffmpeg's calls.
  const std::string four = fixtures.four_channel_recording("court.trm", 1).string();
  const std::string stereo =
      fixtures.tone("stereo.wav", {"0.5*sin(2*PI*440*t)", "0.5*sin(2*PI*660*t)"}, 48000, 1)
          .string();
  testing::FakePrograms fakes(home.root() / "bin");
  const fs::path calls = log_ffmpeg_calls(fakes);
  const std::string exported = "ffmpeg export exited with error";
  const std::string remixed = "ffmpeg remix exited with error";
  struct Case {
    std::string input;
    std::optional<int32_t> channel;  // an export of this channel, else a remix
    size_t factors;
    std::optional<std::string> error;
  };
  // The cases sit on either side of the limit: with four channels, index 3 is the last one allowed
  // and 4 the first refused, while 4 factors pass and 5 do not. Fewer factors than channels is
  // allowed, as the last case shows.
  const std::vector<Case> cases = {
      {four, 4, 0, exported},
      {four, 3, 0, std::nullopt},
      {four, std::nullopt, 5, remixed},
      {four, std::nullopt, 4, {}},
      {stereo, 2, 0, exported},
      {stereo, 1, 0, std::nullopt},
      {stereo, std::nullopt, 3, remixed},
      {stereo, std::nullopt, 2, {}},
      {stereo, std::nullopt, 1, {}},
  };
  for (const auto& c : cases) {
    // Clears the log for each case, so its existence and line count speak for this call alone.
    // Removing a file that is not there is no error.
    fs::remove(calls);
    auto answer = c.channel
                      ? export_channel_with_gain(c.input, *c.channel, 1.5)
                      : remix_with_channel_boosts(c.input, std::vector<double>(c.factors, 1.0));
    const std::string what = fs::path(c.input).filename().string() +
                             (c.channel ? " channel " : " factors ") +
                             std::to_string(c.channel ? *c.channel : int(c.factors));
    if (c.error) {
      ASSERT_FALSE(answer.ok()) << what << ": " << answer.value();
      EXPECT_EQ(answer.error(), *c.error) << what;
      EXPECT_FALSE(fs::exists(calls)) << what << ": ffmpeg ran";
    } else {
      ASSERT_TRUE(answer.ok()) << what << ": " << answer.error();
      // One line means that an accepted call starts ffmpeg exactly once.
      EXPECT_EQ(testing::file_lines(calls).size(), 1u) << what;
    }
  }
  size_t exports = 0;
  // Counted by prefix because temp also holds the kiv_outputs folder.
  for (const auto& name : files_in(temp)) exports += name.starts_with("kiv_ch");
  EXPECT_EQ(exports, 2u) << "only the exports that ran wrote";
  EXPECT_EQ(files_in(temp / "kiv_outputs").size(), 3u) << "only the remixes that ran wrote";
}

// The names here can differ only in stamp and tag. Should the clock tick between two calls the
// test still passes, as it asks only for different paths.
TEST_P(AudioOutputs, CallsInTheSameSecondEachGetTheFileTheyWrote) {
  const std::string input = four_tones("hearing.wav").string();
  auto first = export_channel_with_gain(input, 1, 2);
  auto second = export_channel_with_gain(input, 1, 2);
  auto remix_a = remix_with_channel_boosts(input, {1, 1});
  auto remix_b = remix_with_channel_boosts(input, {1, 0.5});
  ASSERT_TRUE(first.ok() && second.ok() && remix_a.ok() && remix_b.ok());
  EXPECT_NE(*first, *second);
  EXPECT_NE(*remix_a, *remix_b);
  for (const auto& file : {*first, *second, *remix_a, *remix_b})
    EXPECT_NEAR(testing::probe(file).duration, 2, 0.1);
  // Two boosts use the first two tones, both of amplitude 0.2, and amix halves them. Factors {1,
  // 1} give -20 dB and {1, 0.5} about -22 dB, so a gap above 1 dB shows that neither remix
  // overwrote the other.
  EXPECT_GT(levels(*remix_a).mean_db - levels(*remix_b).mean_db, 1)
      << "each remix is the one asked for";
}

TEST_P(AudioOutputs, FfmpegThatFailsOrIsMissing) {
  const std::string input = four_tones("in.wav").string();
  testing::FakePrograms fakes(home.root() / "bin");
  // A program that runs and fails reaches the exit status check, which has a fixed message. A
  // program that cannot be started, further down, makes run_status itself return an error, whose
  // text is passed on.
  fakes.add("ffmpeg", "exit 1");
  testing::LogCapture log;
  EXPECT_EQ(export_channel_with_gain(input, 0, 1).error(), "ffmpeg export exited with error");
  EXPECT_EQ(remix_with_channel_boosts(input, {1, 1}).error(), "ffmpeg remix exited with error");
  fakes.only();
  fs::remove(home.root() / "bin" / "ffmpeg");
  const std::string missing = os_error_text(ENOENT);  // in the locale's words
  EXPECT_EQ(export_channel_with_gain(input, 0, 1).error(),
            "ffmpeg export_channel_with_gain failed: " + missing);
  EXPECT_EQ(remix_with_channel_boosts(input, {1, 1}).error(),
            "ffmpeg remix_with_channel_boosts failed: " + missing);
  // The prefix matches errors from any source, so the list also shows that the remix calls added
  // none.
  EXPECT_EQ(log.starting_with("error "),
            (std::vector<std::string>{
                "error [kiv:audio] export_channel_with_gain ffmpeg exited with error",
                "error [kiv:audio] ffmpeg export_channel_with_gain failed: " + missing}))
      << "the remix's failures are not logged";
}

TEST(RemixStem, KeepsUnicodeLettersDigitsAndDashes) {
  // Replacement goes by character, not by byte: the emoji takes four bytes but becomes one "_".
  // "½" stays because it counts as a number in Unicode. Only the last extension goes, so
  // "archive.tar.gz" leaves "archive.tar" and then "archive_tar". For "/in/./hearing.wav/." the
  // trailing "." is skipped and the component before it is used.
  const std::pair<std::string, std::string> cases[] = {
      {"/in/Court Room 2 (final).m4a", "Court_Room_2__final_"},
      {"/in/###.mp3", "___"},
      {"/in/Café Ünïcødé.wav", "Café_Ünïcødé"},
      {"/in/Заседание-1.mp3", "Заседание-1"},
      {"/in/٣٤ ½.mp3", "٣٤_½"},
      {"/in/e\u0301.mp3", "e_"},  // a combining accent is no letter of its own
      {"/in/emoji\U0001F600.mp3", "emoji_"},
      {"/in/.hidden", "_hidden"},
      {"/in/archive.tar.gz", "archive_tar"},
      {"/in/tab\there", "tab_here"},
      {"/in/hearing/", "hearing"},
      {"/in/./hearing.wav/.", "hearing"},
      {"relative.mp3", "relative"},
      {"", "audio"},
      {"/", "audio"},
      {"/in/..", "audio"},
      {"/in/\xff\xfe.mp3", "audio"},
  };
  for (const auto& [path, stem] : cases) EXPECT_EQ(remix_stem(path), stem) << path;
}

class Uploads : public ::testing::Test {
 protected:
  // The mask belongs to the process, so the old one is kept and put back. With a mask such as 077,
  // a mode requested too wide would be trimmed and go unnoticed; 0 lets it show.
  void SetUp() override { previous_mask_ = ::umask(0); }  // the copies' modes must not depend on it
  void TearDown() override { ::umask(previous_mask_); }
  // The name may contain a subfolder, whose folders are made as needed. The mode is set after the
  // bytes are written, so that even a read-only source can be filled.
  fs::path source(const std::string& name, const std::string& bytes,
                  fs::perms mode = fs::perms(0644)) {
    const fs::path file = home.root() / "in" / name;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    fs::permissions(file, mode);
    return file;
  }
  // The permissions are set in a second step, so the folder has exactly this mode whatever it was
  // created with.
  static void make_folder(const fs::path& dir, unsigned mode) {
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms(mode));
  }
  // lstat describes a link itself instead of its target, and 07777 drops the file type bits,
  // leaving only the mode.
  static unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }

  testing::TempHome home;
  fs::path temp = use_temp_dir(home.root() / "tmp" / "not-yet" / "there");
  // Only a path; the folder is not made here, so each test decides what stands there before the
  // first copy.
  fs::path uploads = temp / "kiv_uploads";

 private:
  mode_t previous_mask_ = 0;
};

TEST_F(Uploads, ACopyIsReadableByTheUserAloneAndNamedByTheSecond) {
  // Takes away the folder TMPDIR names along with its parent, so the first copy has to make the
  // whole chain again.
  fs::remove_all(home.root() / "tmp");
  // Neither the execute bits of 0755 nor the missing write bit of 0400 may carry over to the copy.
  // From the second round on, the uploads folder exists and has to pass the checks made on an
  // existing one.
  for (const auto mode : {fs::perms(0644), fs::perms(0755), fs::perms(0400)}) {
    const fs::path file = source("rec.mp3", "court audio", mode);
    const int64_t before = seconds_stamp();
    auto copy = copy_file_to_uploads(file.string());
    ASSERT_TRUE(copy.ok()) << copy.error();
    const fs::path copied = *copy;
    EXPECT_EQ(copied.parent_path(), uploads);
    const std::string name = copied.filename().string();
    EXPECT_THAT(name, MatchesRegex("[0-9]+_[0-9a-f]{8}_rec\\.mp3"));
    const int64_t stamp = std::stoll(name);
    EXPECT_TRUE(stamp >= before && stamp <= seconds_stamp()) << stamp;
    EXPECT_EQ(contents(copied), "court audio");
    EXPECT_EQ(mode_of(copied), 0600u) << "source mode " << std::oct << static_cast<unsigned>(mode);
    EXPECT_EQ(mode_of(uploads), 0700u);
    // Makes the source writable again, so that another round could rewrite it whatever the order
    // of the modes.
    fs::permissions(file, fs::perms(0644));
  }
}

// Only the last component of a path goes into the copy's name, so these two sources differ in
// nothing but the stamp and tag put before it.
TEST_F(Uploads, SameNamedFilesOfTwoFoldersGetACopyEach) {
  const fs::path a = source("ch1/chunk_000.mp3", "first channel");
  const fs::path b = source("ch2/chunk_000.mp3", "second channel");
  auto copy_a = copy_file_to_uploads(a.string());
  auto copy_b = copy_file_to_uploads(b.string());
  ASSERT_TRUE(copy_a.ok() && copy_b.ok());
  EXPECT_NE(*copy_a, *copy_b);
  EXPECT_EQ(contents(*copy_a), "first channel");
  EXPECT_EQ(contents(*copy_b), "second channel");
  EXPECT_EQ(files_in(uploads).size(), 2u);
}

TEST_F(Uploads, AnUploadsFolderOthersCouldReachIsRefused) {
  const fs::path file = source("rec.mp3", "court audio");
  const std::string failed = "Failed to create uploads directory: \"" + uploads.string() + "\" ";
  const fs::path elsewhere = home.root() / "elsewhere";
  struct Case {
    const char* setup;
    std::function<void()> make;
    std::string error;
  };
  // A single bit for group or others is enough: 0701 & 077 leaves 01. The link points to a folder
  // that would pass by itself, so the refusal can only be due to the link.
  const std::vector<Case> cases = {
      {"a folder others may read", [&] { make_folder(uploads, 0755); },
       failed + "is open to other users (mode 0755)"},
      {"a folder others may enter", [&] { make_folder(uploads, 0701); },
       failed + "is open to other users (mode 0701)"},
      {"a folder of the group", [&] { make_folder(uploads, 0770); },
       failed + "is open to other users (mode 0770)"},
      {"a link to a private folder",
       [&] {
         make_folder(elsewhere, 0700);
         fs::create_directory_symlink(elsewhere, uploads);
       },
       failed + "is a symbolic link, not a folder"},
      {"a file", [&] { std::ofstream(uploads) << "x"; }, failed + "is not a folder"},
  };
  for (const auto& c : cases) {
    // Removing a link leaves its target in place, so the folder it pointed to is cleared
    // separately.
    fs::remove_all(uploads);
    fs::remove_all(elsewhere);
    c.make();
    auto answer = copy_file_to_uploads(file.string());
    ASSERT_FALSE(answer.ok()) << c.setup << ": " << answer.value();
    EXPECT_EQ(answer.error(), c.error) << c.setup;
    // Follows links, so a copy that slipped through the link would be seen here as well; the case
    // of a plain file has nothing to list.
    if (fs::is_directory(uploads)) {
      EXPECT_EQ(files_in(uploads), std::vector<std::string>()) << c.setup;
    }
    if (fs::exists(elsewhere)) {
      EXPECT_EQ(files_in(elsewhere), std::vector<std::string>()) << c.setup;
    }
  }

  // Only the superuser can hand a folder to another user.
  fs::remove_all(uploads);
  // Mode 0700 is acceptable, which leaves the owner as the only reason to refuse.
  make_folder(uploads, 0700);
  // The cases above have already run at this point, so an ordinary user skips only the ownership
  // part.
  if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user needs the superuser to make";
  ASSERT_EQ(::chown(uploads.c_str(), 65534, 65534), 0);
  auto answer = copy_file_to_uploads(file.string());
  ASSERT_FALSE(answer.ok()) << answer.value();
  EXPECT_EQ(answer.error(), failed + "is owned by another user");
  EXPECT_EQ(files_in(uploads), std::vector<std::string>());
}

TEST_F(Uploads, PathsWithoutANameAndSourcesThatCannotBeCopied) {
  const fs::path folder = home.root() / "in" / "recordings";
  fs::create_directories(folder);
  const fs::path odd = source("\xff\xfe.mp3", "odd name");
  struct Case {
    std::string path;
    std::string error;
  };
  // The first four have no last component and stop there. The folder with a trailing "/" does have
  // one, "recordings", so it gets as far as the check for a regular file, and the message quotes
  // the path as it was given.
  const std::vector<Case> cases = {
      {"", "Invalid file path"},
      {"/", "Invalid file path"},
      {"..", "Invalid file path"},
      {folder.string() + "/..", "Invalid file path"},
      {folder.string() + "/",
       "Failed to copy file: \"" + folder.string() + "/\" is a folder, not a regular file"},
      {(folder / "missing.mp3").string(),
       "Failed to copy file: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto answer = copy_file_to_uploads(c.path);
    ASSERT_FALSE(answer.ok()) << c.path << ": " << answer.value();
    EXPECT_EQ(answer.error(), c.error) << c.path;
  }
  // The uploads folder is opened before the path is looked at, so it exists by now, and the list
  // shows that no partial copy stayed behind.
  EXPECT_EQ(files_in(uploads), std::vector<std::string>());

  auto copy = copy_file_to_uploads(odd.string());
  ASSERT_TRUE(copy.ok()) << copy.error();
  EXPECT_TRUE(is_valid_utf8(*copy));
  // Each of the two invalid bytes becomes one U+FFFD, which is EF BF BD in UTF-8. Only the copy's
  // name is changed: the source is still opened by its raw bytes, as the contents below confirm.
  EXPECT_THAT(*copy, ::testing::EndsWith("_\xEF\xBF\xBD\xEF\xBF\xBD.mp3"));
  EXPECT_EQ(contents(*copy), "odd name");
}

TEST_F(Uploads, AFolderThatCannotBeMadeSaysWhy) {
  const fs::path file = source("rec.mp3", "court audio");
  std::ofstream(home.root() / "plain") << "not a folder";
  // Replaces the folder set by the fixture with one below a plain file. Making the parent of
  // kiv_uploads then fails, before the uploads folder itself is tried.
  setenv("TMPDIR", (home.root() / "plain" / "tmp").c_str(), 1);
  EXPECT_EQ(copy_file_to_uploads(file.string()).error(),
            "Failed to create uploads directory: Not a directory (os error 20)");
}

}  // namespace
}  // namespace kiv
