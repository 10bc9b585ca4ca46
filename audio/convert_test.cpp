/*
 * Runs convert_to_mp3 on generated tones and checks the MP3 it writes, the JSON it returns and its
 * error texts, along with the exact string of the fade filter. The Convert cases share a fixture
 * that gives each case its own home folder and points TMPDIR into it, so both output places lie
 * under that folder. They run once per locale, which matters because a fade time written as "2,7"
 * would split ffmpeg's filter chain at the comma.
 */
#include "audio/convert.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "testing/fixtures/ffmpeg_fixture.h"
#include "testing/fixtures/temp_home.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// The fade-out starts 0.3 s before the end: 10 - 0.3 = 9.7. For 0.7 the string carries every digit
// of the double difference, so rounding it to 0.4 fails here. For 0.5 the expected start is 0, not
// 0.2.
TEST(FadeFilter, EndsJustBeforeTheEndOrIsLeftOutWithoutADuration) {
  EXPECT_EQ(fade_filter(10), "afade=t=in:st=0:d=0.25,afade=t=out:st=9.7:d=0.25");
  EXPECT_EQ(fade_filter(0.7), "afade=t=in:st=0:d=0.25,afade=t=out:st=0.39999999999999997:d=0.25");
  EXPECT_EQ(fade_filter(0.5), "afade=t=in:st=0:d=0.25,afade=t=out:st=0:d=0.25");
  EXPECT_EQ(fade_filter(0), "afade=t=in:st=0:d=0.25");
}

// Runs in the classic and in the comma-decimal locale.
class Convert : public testing::LocaleTest {
 protected:
  void SetUp() override {
    LocaleTest::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check the rest
    // would still run for a skipped locale.
    if (IsSkipped()) return;
    setenv("TMPDIR", (home.root() / "tmp").c_str(), 1);
    fs::create_directories(home.root() / "tmp");
  }
  testing::TempHome home;
};

TEST_P(Convert, MakesAMono44kMp3WithTheInputsFacts) {
  auto input = testing::make_sine(home.root() / "Hearing.trm.wav", 3, 22050, 2);
  fs::rename(input, home.root() / "Hearing.trm");  // ffmpeg reads .trm by content
  auto result = convert_to_mp3((home.root() / "Hearing.trm").string(), std::nullopt);
  ASSERT_TRUE(result.ok()) << result.error();
  const std::string out = (*result)["file_path"];
  EXPECT_TRUE(out.starts_with((home.root() / "tmp" / "kiv_outputs" / "Hearing_").string())) << out;
  auto probed = testing::probe(out);
  EXPECT_EQ(probed.codec, "mp3");
  EXPECT_EQ(probed.sample_rate, 44100);
  EXPECT_EQ(probed.channels, 1);
  EXPECT_NEAR(probed.duration, 3, 0.1);
  EXPECT_EQ((*result)["file_size"], fs::file_size(out));
  // The metadata describes the input, while the probe above describes the output.
  const auto& meta = (*result)["metadata"];
  EXPECT_EQ(meta["channels"], 2);
  EXPECT_EQ(meta["sample_rate"], 22050);
  EXPECT_EQ(meta["codec"], "pcm_s16le");
  EXPECT_NEAR(meta["duration"].get<double>(), 3, 0.01);
  EXPECT_EQ(meta["original_file_size"], fs::file_size(home.root() / "Hearing.trm"));
}

TEST_P(Convert, ForATranscriptWritesIntoItsConvertedFolderAndKeepsSameStemsApart) {
  fs::create_directories(home.root() / "a");
  fs::create_directories(home.root() / "b");
  auto first = testing::make_sine(home.root() / "a" / "h.m4a", 1, 44100, 1, {"-c:a", "aac"});
  auto second = testing::make_sine(home.root() / "b" / "h.m4a", 1, 44100, 1, {"-c:a", "aac"});
  std::set<std::string> taken;
  auto one = convert_to_mp3(first.string(), "t1", &taken);
  ASSERT_TRUE(one.ok()) << one.error();
  const fs::path expected = home.root() / "data" / "Kivaro" / "t1" / "converted" / "h.mp3";
  EXPECT_EQ((*one)["file_path"], expected.string());
  // convert_to_mp3 takes a pointer to const and cannot record its own output; without this insert
  // the second call would replace h.mp3 instead of writing h_2.mp3.
  taken.insert((*one)["file_path"]);
  auto two = convert_to_mp3(second.string(), "t1", &taken);
  ASSERT_TRUE(two.ok());
  EXPECT_EQ((*two)["file_path"], (expected.parent_path() / "h_2.mp3").string());
  EXPECT_TRUE(fs::exists(expected));
}

TEST_P(Convert, FfmpegFailuresAreReportedByExitCodeOrSignal) {
  auto input = testing::make_sine(home.root() / "in.wav", 0.5);
  testing::FakePrograms fakes(home.root() / "bin");
  struct Case { const char* script; const char* error; };
  // The second script kills its own shell, which then ends by a signal and has no exit code, hence
  // "None".
  for (auto [script, error] : {Case{"exit 3", "ffmpeg exited with code: Some(3)"},
                               Case{"kill -9 $$", "ffmpeg exited with code: None"}}) {
    fakes.add("ffmpeg", script);
    auto result = convert_to_mp3(input.string(), std::nullopt);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), error);
  }
  fakes.only();  // neither program: the probe falls back, the encode cannot start
  // The loop's last script is still in bin and would be started; with it gone the start fails with
  // ENOENT, which is 2.
  fs::remove(home.root() / "bin" / "ffmpeg");
  auto none = convert_to_mp3(input.string(), std::nullopt);
  ASSERT_FALSE(none.ok());
  // The system's words follow the locale's language ("No such file or directory" in C).
  EXPECT_EQ(none.error(), "Failed to execute ffmpeg: " + std::string(std::strerror(ENOENT)) + " (os error 2)");
}

INSTANTIATE_TEST_SUITE_P(Locales, Convert, ::testing::ValuesIn(testing::test_locales()), testing::locale_test_name);

}  // namespace
}  // namespace kiv
