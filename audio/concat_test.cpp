/*
 * Checks the quoting of list lines on plain strings, and the join itself on generated audio with
 * TMPDIR pointed into a temporary home. The joins cover a single file, inputs of mixed formats,
 * inputs of one format and an ffmpeg that fails. Results are judged by probing the MP3 and by
 * counting the list files left over.
 */
#include "audio/concat.h"

#include <gtest/gtest.h>

#include "testing/fixtures/ffmpeg_fixture.h"
#include "testing/fixtures/temp_home.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

TEST(ConcatListLine, QuotesApostrophesAndRefusesLineBreaks) {
  EXPECT_EQ(concat_list_line("/a/x.mp3").value(), "file '/a/x.mp3'\n");
  EXPECT_EQ(concat_list_line("/rec/O'Neil.mp3").value(), "file '/rec/O'\\''Neil.mp3'\n");
  EXPECT_EQ(concat_list_line("rel/y.wav").value(), "file './rel/y.wav'\n");
  // The last string needs its length, 9, or it would end at the NUL: four characters before it,
  // the NUL itself and four after.
  for (const std::string& bad : {std::string("/a/x.mp3\nfile '/etc/passwd"), std::string("/a/x\r.mp3"),
                                std::string("/a/x\0.mp3", 9)})
    EXPECT_FALSE(concat_list_line(bad).ok());
}

class Concat : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TMPDIR", (home.root() / "tmp").c_str(), 1);
    fs::create_directories(home.root() / "tmp");
  }
  // Looks only at the top of the temporary folder, where the join puts its lists; merged files are
  // one level down.
  size_t temp_lists() {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(home.root() / "tmp"))
      n += e.path().filename().string().starts_with("kiv_concat_");
    return n;
  }
  testing::TempHome home;
};

TEST_F(Concat, OneFileComesBackAsItIsAndNoneIsRefused) {
  EXPECT_EQ(concatenate_audio_files({}).error(), "No files provided");
  auto one = testing::make_sine(home.root() / "one.wav", 0.5);
  auto result = concatenate_audio_files({one.string()});
  ASSERT_TRUE(result.ok());
  EXPECT_EQ((*result)["file_path"], one.string());
  EXPECT_EQ((*result)["file_size"], fs::file_size(one));
  // No output folder means that nothing was encoded for the single file.
  EXPECT_FALSE(fs::exists(home.root() / "tmp" / "kiv_outputs"));
  EXPECT_TRUE(concatenate_audio_files({(home.root() / "gone.wav").string()}).error().starts_with("Failed to stat file: "));
}

TEST_F(Concat, JoinsInOrderKeepingTheFullLengthEvenAcrossFormats) {
  auto mp3 = testing::make_sine(home.root() / "O'Neil.mp3", 4, 44100, 2, {"-c:a", "libmp3lame"});
  auto wav = testing::make_sine(home.root() / "b.wav", 3, 16000, 1);
  auto same = testing::make_sine(home.root() / "c.wav", 2, 16000, 1);
  struct Case { std::vector<std::string> inputs; double seconds; };
  // The first pair differs in codec, rate and channels and takes the filter route: 4 + 3 = 7
  // seconds. The second pair shares one format and takes the list route: 3 + 2 = 5 seconds.
  for (const auto& [inputs, seconds] : std::vector<Case>{{{mp3.string(), wav.string()}, 7},
                                                         {{wav.string(), same.string()}, 5}}) {
    auto result = concatenate_audio_files(inputs);
    ASSERT_TRUE(result.ok()) << result.error();
    const std::string out = (*result)["file_path"];
    EXPECT_TRUE(fs::path(out).filename().string().starts_with("kiv_merged_")) << out;
    auto probed = testing::probe(out);
    // MP3 works in whole frames and adds padding, so the length can't match exactly; 0.15 seconds
    // is still far less than a lost input.
    EXPECT_NEAR(probed.duration, seconds, 0.15) << inputs[0];
    EXPECT_EQ(probed.channels, 1);
    EXPECT_EQ(probed.sample_rate, 44100);
  }
  EXPECT_EQ(temp_lists(), 0u) << "list files are removed";
  EXPECT_TRUE(fs::exists(mp3) && fs::exists(wav)) << "inputs stay";
}

TEST_F(Concat, AFailingJoinReportsTheExitCodeAndRemovesItsList) {
  auto a = testing::make_sine(home.root() / "a.wav", 0.5);
  auto b = testing::make_sine(home.root() / "b.wav", 0.5);
  testing::FakePrograms fakes(home.root() / "bin");
  // Added after the inputs are made, because it hides the real ffmpeg. Both inputs have one
  // format, so a list has been written by the time this one fails.
  fakes.add("ffmpeg", "exit 1");
  auto result = concatenate_audio_files({a.string(), b.string()});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "ffmpeg exited with code: Some(1)");
  EXPECT_EQ(temp_lists(), 0u);
}

}  // namespace
}  // namespace kiv
