/*
 * Checks the audio helpers in two groups. Tables of inputs and expected texts cover names, numbers
 * and fade filters. NumberTexts repeats its tables under each locale from test_locales(). The
 * Probe tests run ffprobe_audio on generated WAV files and then on fake programs, so they need
 * ffmpeg's tools or replacements they put in place themselves. The failure test swaps those
 * programs step by step, and its order matters.
 */
#include "audio/tools.h"

#include <gtest/gtest.h>

#include <cmath>

#include "testing/fixtures/ffmpeg_fixture.h"
#include "testing/fixtures/temp_home.h"

namespace kiv {
namespace {

TEST(AudioNames, StemsExtensionsAndNumberTexts) {
  struct Stem { const char* path; std::optional<std::string> stem; const char* ext; };
  // A leading dot does not start an extension, so ".trm" is all stem. A path ending in a slash has
  // an empty last component and therefore no stem.
  for (const auto& [path, stem, ext] : std::vector<Stem>{{"/rec/Hearing 1.trm", "Hearing 1", "trm"},
                                                          {"archive.tar.TRM", "archive.tar", "trm"},
                                                          {"/x/.trm", ".trm", ""},
                                                          {"/x/noext", "noext", ""},
                                                          {"/x/", std::nullopt, ""}}) {
    EXPECT_EQ(file_stem(path), stem) << path;
    EXPECT_EQ(lower_extension(path), ext) << path;
  }
  struct Num { double value; const char* text; };
  // 0.7 - 0.3 is the double just below the one nearest 0.4, so only the 17-digit text reads back
  // as it. 1e21 is beyond any 64-bit integer, so whole values cannot be written by way of one.
  for (auto [value, text] : {Num{9.7, "9.7"}, Num{0.7 - 0.3, "0.39999999999999997"}, Num{12, "12"},
                             Num{0.1, "0.1"}, Num{-3.5, "-3.5"}, Num{1e21, "1000000000000000000000"}})
    EXPECT_EQ(decimal_text(value), text);
}

// ffmpeg's numbers are read and written the same in the comma-decimal locale.
class NumberTexts : public testing::LocaleTest {};

TEST_P(NumberTexts, ReadAndWriteWithADecimalPoint) {
  struct Num { double value; const char* text; };
  for (auto [value, text] : {Num{9.7, "9.7"}, Num{-20.5, "-20.5"}, Num{1234567.25, "1234567.25"}})
    EXPECT_EQ(decimal_text(value), text);
  struct Read { const char* text; std::optional<double> value; };
  // "4,5" must fail even where the comma is the decimal sign. " 1" and "0x10" are forms strtod
  // would accept. A nan row could not pass here, as NaN never equals itself.
  for (auto [text, value] : std::vector<Read>{{"4.000000", 4}, {"-20.5", -20.5}, {"+4", 4}, {"1e-3", 0.001},
                                               {"-inf", -HUGE_VAL}, {"4,5", std::nullopt}, {"", std::nullopt},
                                               {"+", std::nullopt}, {"+-1", std::nullopt}, {"N/A", std::nullopt},
                                               {" 1", std::nullopt}, {"0x10", std::nullopt}})
    EXPECT_EQ(parse_decimal(text), value) << text;
  struct Fade { double duration; double seconds; const char* filter; };
  // 120 - 0.3 gives 119.7 and 10.5 - 0.3 gives 10.2, while 0.6 starts at 0 rather than 0.3. Zero,
  // NaN and infinity all count as an unknown duration.
  for (auto [duration, seconds, filter] :
       {Fade{120, 0.2, "afade=t=in:st=0:d=0.2,afade=t=out:st=119.7:d=0.2"},
        Fade{10.5, 0.25, "afade=t=in:st=0:d=0.25,afade=t=out:st=10.2:d=0.25"},
        Fade{0.6, 0.2, "afade=t=in:st=0:d=0.2,afade=t=out:st=0:d=0.2"},
        Fade{0, 0.2, "afade=t=in:st=0:d=0.2"}, Fade{std::nan(""), 0.25, "afade=t=in:st=0:d=0.25"},
        Fade{HUGE_VAL, 0.25, "afade=t=in:st=0:d=0.25"}})
    EXPECT_EQ(afade_filter(duration, seconds), filter) << duration;
}

INSTANTIATE_TEST_SUITE_P(Locales, NumberTexts, ::testing::ValuesIn(testing::test_locales()),
                         testing::locale_test_name);

class Probe : public ::testing::Test {
 protected:
  testing::TempHome home;
};

TEST_F(Probe, ReportsStreamsAndDurationWithFormatFirst) {
  auto wav = testing::make_sine(home.root() / "two channels.wav", 1.5, 22050, 2);
  auto probed = ffprobe_audio(wav.string());
  ASSERT_TRUE(probed.ok()) << probed.error();
  // nlohmann::json keeps object keys sorted, so "format" comes before "streams" whatever order
  // ffprobe printed them in.
  EXPECT_EQ(probed->begin().key(), "format");
  // ffprobe writes the duration as a JSON string, not a number, hence the stod.
  EXPECT_NEAR(std::stod((*probed)["format"]["duration"].get<std::string>()), 1.5, 0.01);
  const auto& stream = (*probed)["streams"][0];
  EXPECT_EQ(stream["codec_type"], "audio");
  EXPECT_EQ(stream["channels"], 2);
  EXPECT_TRUE(stream.contains("channel_layout") || stream.contains("channels"));
  EXPECT_EQ(stream["index"], 0);
}

TEST_F(Probe, ReadsAUrlLikeRelativeNameAsAFile) {
  // ffmpeg's tools read "http:" at the start of an input as a protocol. The name is passed on
  // relative, so the test depends on home.root() being the working folder.
  testing::make_sine(home.root() / "http:clip.wav", 0.5);
  auto probed = ffprobe_audio("http:clip.wav");
  ASSERT_TRUE(probed.ok()) << probed.error();
  EXPECT_EQ((*probed)["streams"].size(), 1u);
}

TEST_F(Probe, FailuresCarryTheProgramsOwnWords) {
  auto missing = ffprobe_audio((home.root() / "nope.wav").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
  EXPECT_TRUE(missing.error().ends_with("\n")) << "stderr is passed on untrimmed";

  testing::FakePrograms fakes(home.root() / "bin");
  // This ffprobe succeeds but prints nothing, and empty text is not valid JSON, so the failure has
  // to come from the parser.
  fakes.add("ffprobe", "exit 0");
  auto silent = ffprobe_audio("x.wav");
  ASSERT_FALSE(silent.ok());
  EXPECT_TRUE(silent.error().starts_with("ffprobe JSON parse error: ")) << silent.error();

  fakes.only();
  fakes.add("ffmpeg", "exit 0");
  // No ffprobe may be found from here on: a real one later on the search path would complain about
  // x.wav instead of failing to start.
  std::filesystem::remove(home.root() / "bin" / "ffprobe");
  auto absent = ffprobe_audio("x.wav");
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error(), "Failed to run ffprobe: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kiv
