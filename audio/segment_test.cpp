/*
 * Runs the segmenter and the range extractor on audio that ffmpeg synthesises, then checks the
 * returned JSON, the names on disk and the probed durations. Each fixture test has a temporary
 * home of its own with TMPDIR inside it, so folder prefixes can be compared exactly. The failure
 * test puts a fake ffmpeg in place and then takes it away, and the chunk sorting test works on
 * path values alone.
 */
#include "audio/segment.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "testing/fixtures/ffmpeg_fixture.h"
#include "testing/fixtures/temp_home.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

class Segment : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be set before a test asks for a temporary folder, since the expected prefix in the
    // defaults test is built from this path.
    setenv("TMPDIR", (home.root() / "tmp").c_str(), 1);
    fs::create_directories(home.root() / "tmp");
  }
  testing::TempHome home;
};

TEST_F(Segment, CutsANearlyTwoHourRecordingInto900SecondChunksInOrder) {
  auto input = testing::make_audio({"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", "7190", "-c:a",
                                    "libmp3lame", "-b:a", "8k", (home.root() / "long.mp3").string()});
  auto result = segment_audio_file(input.string(), 900, "t1");
  ASSERT_TRUE(result.ok()) << result.error();
  const std::string dir = (*result)["dir"];
  // With a transcript id the chunks go under that transcript's data folder, not under TMPDIR; only
  // the prefix is compared because the rest of the name varies.
  EXPECT_TRUE(dir.starts_with((home.root() / "data" / "Kivaro" / "t1" / "chunks" / "kiv_chunks_").string())) << dir;
  EXPECT_EQ((*result)["segmentSeconds"], 900);
  const auto& files = (*result)["files"];
  // 7190 s at 900 s a chunk is seven full chunks and an eighth of 890 s.
  ASSERT_EQ(files.size(), 8u);
  for (size_t i = 0; i < files.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "chunk_%03zu.mp3", i);
    EXPECT_EQ(fs::path(files[i].get<std::string>()).filename(), name);
  }
  EXPECT_NEAR(testing::probe(files[0].get<std::string>()).duration, 900, 2);
}

TEST_F(Segment, DefaultsAndFoldersOfItsOwn) {
  auto input = testing::make_sine(home.root() / "short.wav", 2);
  // A transcript id made of blanks counts as none, so this folder is expected under TMPDIR below.
  auto a = segment_audio_file(input.string(), std::nullopt, "   ");
  auto b = segment_audio_file(input.string(), std::nullopt, std::nullopt);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ((*a)["segmentSeconds"], 600);
  // Two calls on one input must not share a folder, or the second would write over the first's
  // chunks.
  EXPECT_NE((*a)["dir"], (*b)["dir"]);
  EXPECT_TRUE((*a)["dir"].get<std::string>().starts_with((home.root() / "tmp" / "kiv_chunks_").string()));
  ASSERT_EQ((*a)["files"].size(), 1u);
  EXPECT_TRUE((*a)["files"][0].get<std::string>().ends_with("chunk_000.mp3"));
}

TEST_F(Segment, ATrailingPieceWithoutAudioIsNotKeptAsAChunk) {
  auto input = testing::make_sine(home.root() / "ten.wav", 10.0);
  // 10 s divides evenly into five 2 s chunks, the case where a sixth piece without audio can turn
  // up.
  auto result = segment_audio_file(input.string(), 2, std::nullopt);
  ASSERT_TRUE(result.ok()) << result.error();
  const fs::path dir = (*result)["dir"].get<std::string>();
  std::vector<std::string> names;
  for (const auto& file : (*result)["files"]) {
    names.push_back(fs::path(file.get<std::string>()).filename());
    EXPECT_NEAR(testing::probe(file.get<std::string>()).duration, 2, 0.05) << file;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"chunk_000.mp3", "chunk_001.mp3", "chunk_002.mp3", "chunk_003.mp3",
                                             "chunk_004.mp3"}));
  std::vector<std::string> on_disk;
  for (const auto& entry : fs::directory_iterator(dir)) on_disk.push_back(entry.path().filename());
  // A directory iterator promises no order, so the names are sorted before the comparison.
  std::sort(on_disk.begin(), on_disk.end());
  EXPECT_EQ(on_disk, names) << "the empty piece's file is removed";
}

TEST(SortChunkPaths, OrdersByChunkNumberPast999) {
  // As plain text "chunk_1000" would come before "chunk_999", because '1' sorts before '9'.
  std::vector<fs::path> chunks = {"/d/chunk_1000.mp3", "/d/chunk_999.mp3", "/d/chunk_002.mp3", "/d/chunk_010.mp3"};
  sort_chunk_paths(chunks);
  EXPECT_EQ(chunks, (std::vector<fs::path>{"/d/chunk_002.mp3", "/d/chunk_010.mp3", "/d/chunk_999.mp3",
                                           "/d/chunk_1000.mp3"}));
}

TEST_F(Segment, FailuresOfTheSegmenter) {
  testing::FakePrograms fakes(home.root() / "bin");
  fakes.add("ffmpeg", "exit 1");
  EXPECT_EQ(segment_audio_file("x.mp3", 10, std::nullopt).error(), "ffmpeg segment exited with error");
  fakes.only();
  // With no ffmpeg left to find, starting it fails, so the text carries the system error instead
  // of an exit status.
  fs::remove(home.root() / "bin" / "ffmpeg");
  EXPECT_EQ(segment_audio_file("x.mp3", 10, std::nullopt).error(),
            "ffmpeg segment failed: No such file or directory (os error 2)");
}

TEST_F(Segment, ExtractsARangeOrOneChannelAsMono48kWav) {
  auto four = testing::make_audio(
      {"-f", "lavfi", "-i", "sine=frequency=300:duration=6", "-f", "lavfi", "-i", "sine=frequency=500:duration=6",
       "-f", "lavfi", "-i", "sine=frequency=600:duration=6", "-f", "lavfi", "-i", "sine=frequency=700:duration=6",
       "-filter_complex",
       "[0]aformat=sample_fmts=fltp[a];[1]aformat=sample_fmts=fltp[b];[2]aformat=sample_fmts=fltp[c];"
       "[3]aformat=sample_fmts=fltp[d];[a][b][c][d]join=inputs=4:channel_layout=4.0:map=0.0-FL|1.0-FR|2.0-FC|3.0-BC[m]",
       "-map", "[m]", "-c:a", "pcm_s16le", "-f", "wav", (home.root() / "court.trm").string()});
  for (std::optional<int32_t> channel : {std::optional<int32_t>(), std::optional<int32_t>(2)}) {
    auto out = extract_audio_segment(four.string(), 1.5, 4.25, channel);
    ASSERT_TRUE(out.ok()) << out.error();
    // The name holds whole seconds: 1.5 and 4.25 become 1 and 4.
    EXPECT_TRUE(fs::path(*out).filename().string().starts_with("kiv_seg_1_4")) << *out;
    auto probed = testing::probe(*out);
    EXPECT_EQ(probed.sample_rate, 48000);
    EXPECT_EQ(probed.channels, 1);
    EXPECT_NEAR(probed.duration, 2.75, 0.05);
  }
  EXPECT_EQ(extract_audio_segment(four.string(), 3, 3, std::nullopt).error(), "Invalid range");
  // Channel indexes count from 0, so four channels allow 0 to 3 and 4 is the first one refused.
  EXPECT_EQ(extract_audio_segment(four.string(), 1, 2, 4).error(), "Channel index 4 out of range (4 channels)");
  auto negative = extract_audio_segment(four.string(), -3.5, 2, std::nullopt);
  ASSERT_TRUE(negative.ok()) << negative.error();
  // -3.5 is cut towards zero and gives -3, where rounding down would give -4.
  EXPECT_TRUE(fs::path(*negative).filename().string().starts_with("kiv_seg_-3_2_"));
}

}  // namespace
}  // namespace kiv
