// The peak computations over scripted audio: bin counts, the reduction's
// arithmetic, the failure texts, and the set and chunk computations.

#include "testing/fixtures/reference_peaks.h"
#include "waveform/peaks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>

#include "testing/fixtures/audio_fixtures.h"
#include "testing/fixtures/fake_audio_decoder.h"
#include "testing/fixtures/log_capture.h"
#include "testing/fixtures/resident_memory.h"

namespace kiv {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::FakeAudio;
using testing::mono_audio;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The files are real, so opening them and checking their first bytes work as in use, while the
// audio comes from scripts. Each test gets its own fixture object, so scripts and recorded hints
// do not carry over.
class PeaksTest : public ::testing::Test {
 protected:
  // A file whose content names its script.
  std::string file(const std::string& name, const std::string& key) { return files.write(name, key).string(); }
  // The key serves as both name and content, so calling this twice with one key gives the same
  // path again.
  std::string file(const std::string& key) { return file(key + ".wav", key); }

  FakeAudio script(const std::string& key, FakeAudio audio) {
    decoder.script(key, audio);
    return audio;
  }

  testing::AudioFixtures files;
  testing::FakeAudioDecoder decoder;
};

TEST_F(PeaksTest, BinCountsDefaultAndAreHeldWithinTheirLimits) {
  // 50000 frames are more than the largest bin count, so even 20000 bins get two frames each and
  // none stays empty.
  decoder.script_default(mono_audio(50000, 8000, [](size_t) { return 0.25f; }, 4096));
  const std::string path = file("any");
  struct Case {
    std::optional<int64_t> requested;
    int64_t mix, channel;
  } cases[] = {{std::nullopt, 4000, 2000}, {50, 100, 100},       {25000, 20000, 20000},
               {-7, 100, 100},             {1234, 1234, 1234}, {20000, 20000, 20000}};
  // Each request goes to both computations, which differ only in the count used when none is
  // given; 50 and -7 are both raised to 100.
  for (const auto& c : cases) {
    auto mix = decode_waveform_dto_from_path_sync(path, c.requested, decoder);
    auto channel = compute_waveform_peaks_for_channel_sync(path, 0, c.requested, decoder);
    ASSERT_TRUE(mix.ok() && channel.ok());
    EXPECT_EQ(mix->bins, c.mix);
    EXPECT_EQ(mix->min.size(), size_t(c.mix));
    EXPECT_EQ(mix->max.size(), size_t(c.mix));
    EXPECT_EQ(channel->bins, c.channel);
    EXPECT_EQ(channel->max.size(), size_t(c.channel));
  }
  // The helper alone with other limits: an absent count gives the fallback 1500, 20000 is lowered
  // to 5000 and 10 is raised to 100.
  EXPECT_EQ(effective_bins(std::nullopt, 1500, 100, 5000), 1500);
  EXPECT_EQ(effective_bins(20000, 1500, 100, 5000), 5000);
  EXPECT_EQ(effective_bins(10, 1500, 100, 5000), 100);
}

TEST_F(PeaksTest, BinsTakeBlocksOfFloorFramesOverBinsAndLeaveTheRestOut) {
  // One second at 8000 Hz with 4000 bins: two samples per bin.
  script("second", mono_audio(8000, 8000, [](size_t j) { return j % 2 ? -0.25f : 0.5f; }));
  auto second = decode_waveform_dto_from_path_sync(file("second"), std::nullopt, decoder);
  // Every bin holds one 0.5 and one -0.25, so the first and the last bin must show the same pair.
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->duration, 1.0);
  EXPECT_EQ(second->min.front(), -0.25f);
  EXPECT_EQ(second->max.back(), 0.5f);

  // 150 frames into 200 bins: one sample each, then empty bins; the running
  // values start at 1 and -1, so a sample above 1 leaves the min at 1.
  script("short", mono_audio(150, 8000, [](size_t j) { return float(j) / 50 - 1.0f; }));
  // floor(150 / 200) is 0, yet a block holds at least one frame, so bin i gets frame i for the
  // first 150 bins.
  auto short_file = decode_waveform_dto_from_path_sync(file("short"), 200, decoder);
  ASSERT_TRUE(short_file.ok());
  EXPECT_EQ(short_file->bins, 200);
  // Frame 10 is 10 / 50 - 1 = -0.8, and as the only sample of its bin it is both min and max.
  EXPECT_EQ(short_file->min[10], -0.8f);
  EXPECT_EQ(short_file->max[10], -0.8f);
  // Frame 140 is 140 / 50 - 1 = 1.8. It raises the max, but the min keeps its starting value of 1.
  EXPECT_EQ(short_file->min[140], 1.0f);
  EXPECT_EQ(short_file->max[140], 1.8f);
  // Bins without a frame read 0 and 0, not the starting values 1 and -1.
  for (size_t i = 150; i < 200; ++i) ASSERT_TRUE(short_file->min[i] == 0.0f && short_file->max[i] == 0.0f);
  EXPECT_DOUBLE_EQ(short_file->duration, 150.0 / 8000);

  // 1000 frames into 300 bins: blocks of 3, frames 900-999 fall into no bin
  // but still count for the duration.
  script("tail", mono_audio(1000, 1000, [](size_t j) { return j < 900 ? 0.1f : 0.9f; }));
  auto tail = decode_waveform_dto_from_path_sync(file("tail"), 300, decoder);
  ASSERT_TRUE(tail.ok());
  // 300 bins of 3 frames end at frame 900, where the samples change to 0.9. A max above 0.1 would
  // mean that left over frames had reached a bin.
  EXPECT_EQ(*std::max_element(tail->max.begin(), tail->max.end()), 0.1f);
  EXPECT_EQ(tail->duration, 1.0);
}

// The running min starts at 1 and the max at -1, so a bin with nothing but NaN keeps that pair and
// its min lies above its max. Code that draws bins must expect this.
TEST_F(PeaksTest, BinValuesAreClampedToTheStartingRangeAndIgnoreNaN) {
  struct Case {
    const char* name;
    std::vector<float> samples;  // one bin's worth: 100 frames fill 100 bins one each
    float min, max;
  } cases[] = {
      {"all 0.5", {0.5f, 0.5f}, 0.5f, 0.5f},
      {"above 1", {1.5f, 1.25f}, 1.0f, 1.5f},
      {"below -1", {-1.5f, -1.25f}, -1.5f, -1.0f},
      {"NaN among values", {kNaN, 0.25f, kNaN}, 0.25f, 0.25f},
      {"only NaN", {kNaN, kNaN}, 1.0f, -1.0f},
  };
  for (const auto& c : cases) {
    // 100 * per_bin frames in 100 bins give blocks of exactly per_bin frames, so each bin sees the
    // whole list once. Three samples, for example, make 300 frames.
    const size_t per_bin = c.samples.size();
    script(c.name, mono_audio(100 * per_bin, 8000, [&](size_t j) { return c.samples[j % per_bin]; }));
    auto peaks = decode_waveform_dto_from_path_sync(file(std::string(c.name) + ".wav", c.name), 100, decoder);
    ASSERT_TRUE(peaks.ok()) << c.name;
    // All bins hold the same samples, so any one of them can stand for the rest.
    EXPECT_EQ(peaks->min[7], c.min) << c.name;
    EXPECT_EQ(peaks->max[7], c.max) << c.name;
  }
}

TEST_F(PeaksTest, MixAveragesChannelsAndAChannelReadsItsOwnSamples) {
  FakeAudio stereo;
  stereo.track = {8000, 2};
  // Frames (0.5, -0.5) and (0.75, 0.25), and a trailing half frame.
  stereo.packets = {{0.5f, -0.5f, 0.75f, 0.25f, 0.9f}};
  // 100 packets of two whole frames make 200 frames, two per bin. The fifth sample of a packet
  // must be dropped there: carried into the next packet it would swap the channels and stretch the
  // count to 250 frames.
  stereo.repeat = 100;
  script("stereo", stereo);
  const std::string path = file("stereo");

  auto mix = decode_waveform_dto_from_path_sync(path, 100, decoder);
  ASSERT_TRUE(mix.ok());
  EXPECT_EQ(mix->duration, 200.0 / 8000);  // two whole frames per packet
  // The two frames average to (0.5 - 0.5) / 2 = 0 and (0.75 + 0.25) / 2 = 0.5.
  EXPECT_EQ(mix->min[0], 0.0f);
  EXPECT_EQ(mix->max[0], 0.5f);

  struct Case {
    int32_t index;
    float min, max;
  } channels[] = {{1, -0.5f, 0.25f}, {0, 0.5f, 0.75f}, {-3, 0.5f, 0.75f}};
  // Channel 1 holds -0.5 and 0.25, channel 0 holds 0.5 and 0.75, and index -3 must give the same
  // as channel 0.
  for (const auto& c : channels) {
    auto peaks = compute_waveform_peaks_for_channel_sync(path, c.index, 100, decoder);
    ASSERT_TRUE(peaks.ok()) << c.index;
    EXPECT_EQ(peaks->min[0], c.min) << c.index;
    EXPECT_EQ(peaks->max[0], c.max) << c.index;
  }
  // Two channels have the indexes 0 and 1. An index past the end is an error, whereas a negative
  // one is read as 0.
  auto out_of_range = compute_waveform_peaks_for_channel_sync(path, 2, 100, decoder);
  ASSERT_FALSE(out_of_range.ok());
  EXPECT_EQ(out_of_range.error(), "Channel index 2 out of range (2 channels)");
}


TEST_F(PeaksTest, TheDeclaredLengthOnlyGuidesTheWorkNeverTheResult) {
  // Bins are filled while decoding by the length the track declares; a
  // length unknown or far from the decoded one costs a second decode that
  // bins by the decoded length. The peaks are the same every way, to the bit.
  struct Shape {
    size_t frames;
    int64_t bins;
  } shapes[] = {{158'000, 4000}, {100'007, 100}, {10'007, 300}, {150, 200}, {4000, 4000}};
  // For the first shape the padded length of 160257 suggests blocks of 40 and the short one of
  // 154000 blocks of 38, while the decoded length needs 39. Both must still be corrected without a
  // second decode.
  struct Declared {
    const char* what;
    double factor;
    int64_t offset;
    size_t decodes;
  } declared[] = {{"exact", 1, 0, 1},   {"with MP3 padding", 1, 2257, 1},  {"short", 1, -4000, 1},
                  {"unknown", 0, 0, 2}, {"ten times too long", 10, 0, 2}, {"far too short", 0.5, 0, 2}};
  // Values past 1, NaN, and zeros of both signs where the order matters.
  auto value = [](size_t j) -> float {
    // The order of the tests matters: frame 0 is a multiple of both 101 and 7 and becomes NaN.
    // Among the other multiples of 7, odd frames are -0.0 and even ones 0.0.
    if (j % 101 == 0) return kNaN;
    if (j % 7 == 0) return j % 2 ? -0.0f : 0.0f;
    return std::sin(float(j) * 0.37f) * (j % 97 == 0 ? 1.5f : 0.8f);
  };
  for (const auto& shape : shapes) {
    std::vector<float> signal(shape.frames);
    for (size_t j = 0; j < shape.frames; ++j) signal[j] = value(j);
    // Computed from the complete signal with no declared length involved, so every declared length
    // is held to the same answer.
    const WaveformPeaksDto expected = testing::reduce_one_by_one(signal, shape.bins, 8000);
    for (const auto& d : declared) {
      // Packets of 1152 frames do not line up with blocks of 39, so bins have to continue from one
      // packet into the next.
      FakeAudio audio = mono_audio(shape.frames, 8000, value, 1152);
      // For the shape of 150 frames the offset of -4000 gives a declared length of -3850, so a
      // negative length must not disturb the result either.
      audio.track.declared_frames = int64_t(d.factor * double(shape.frames)) + d.offset;
      script("shape", audio);
      // The fake decoder records one hint per decode, so the growth of the list counts the decodes
      // of this call.
      const size_t before = decoder.hints().size();
      auto peaks = compute_waveform_peaks_for_channel_sync(file("shape"), 0, shape.bins, decoder);
      ASSERT_TRUE(peaks.ok()) << peaks.error();
      // Short files may well be decoded once more; a long one only when its
      // declared length is unknown or far off.
      if (&shape == &shapes[0]) {
        EXPECT_EQ(decoder.hints().size() - before, d.decodes) << d.what;
      }
      EXPECT_EQ(peaks->duration, expected.duration) << d.what;
      // Bits are compared because == treats 0.0 and -0.0 as equal and would hide a wrongly chosen
      // zero.
      EXPECT_TRUE(testing::same_bits(peaks->min, expected.min)) << d.what << " " << shape.frames;
      EXPECT_TRUE(testing::same_bits(peaks->max, expected.max)) << d.what << " " << shape.frames;
    }
  }
}

TEST_F(PeaksTest, AFileOfUnknownLengthIsBinnedWithoutHoldingItsSignal) {
  // About 100 million frames, 400 MB if each were held as a float; a track
  // whose length neither the container nor its packets tell.
  const size_t packet = size_t(1) << 16, repeat = 1526;
  FakeAudio audio = mono_audio(packet, 8000, [](size_t j) { return std::sin(float(j) * 0.01f) * 0.5f; }, packet);
  audio.repeat = repeat;
  // A length of 0 means unknown, which leads to the path with two decodes.
  audio.track.declared_frames = 0;
  script("long", audio);
  const std::string path = file("long");
  // Filled inside the measured call, so it starts empty and is checked for a value before it is
  // used.
  std::optional<Result<WaveformPeaksDto>> peaks;
  const auto growth = testing::peak_resident_growth_kb(
      [&] { peaks = compute_waveform_peaks_for_channel_sync(path, 0, 4000, decoder); });
  ASSERT_TRUE(peaks && peaks->ok()) << peaks->error();
  EXPECT_EQ((*peaks)->duration, double(packet * repeat) / 8000);
  // A bin covers 25001 frames and the sine repeats about every 628, so even the last bin contains
  // many peaks close to 0.5.
  EXPECT_NEAR((*peaks)->max[3999], 0.5, 1e-3);
  // The values are checked before this point, so only the memory limit is skipped where it cannot
  // be measured.
  if (!growth) GTEST_SKIP() << "the peak resident size cannot be measured here";
  // The limit is 32 MB against roughly 400 MB for the whole signal, which leaves room for ordinary
  // buffers while still catching a held signal.
  EXPECT_LT(*growth, 32 * 1024) << "kilobytes of peak resident growth";
}

// 0.0 and -0.0 compare equal, so only the sign bit tells which of them a bin kept.
TEST_F(PeaksTest, OfEqualValuesTheEarlierStaysEvenForSignedZeros) {
  // Both orders are tried, since a reduction that always preferred one sign would pass with just
  // one of them.
  for (float first : {0.0f, -0.0f}) {
    const float rest = -first;
    // Packets of 10 frames split the bins of 16 across packets.
    script("zeros", mono_audio(1600, 8000, [=](size_t j) { return j % 16 ? rest : first; }, 10));
    // One channel: the mix adds to 0.0, which makes every zero positive.
    auto peaks = compute_waveform_peaks_for_channel_sync(file("zeros"), 0, 100, decoder);
    // Bin 3 covers frames 48 to 63, and packets end at 50 and 60, so its first zero must survive
    // two packet changes.
    ASSERT_TRUE(peaks.ok());
    EXPECT_EQ(std::signbit(peaks->min[3]), std::signbit(first));
    EXPECT_EQ(std::signbit(peaks->max[3]), std::signbit(first));
  }
}

// The two computations word the same fault differently, and each text is fixed here in full. The
// decoder's own message appears only in the texts that end with a colon and a detail.
TEST_F(PeaksTest, DecoderFailuresGiveEachComputationsOwnText) {
  struct Case {
    DecodeFault fault;
    bool after_packets;
    const char* mix;
    const char* channel;
  } cases[] = {
      {DecodeFault::Probe, false, "Failed to probe format: bad probe", "Probe failed: bad probe"},
      {DecodeFault::NoTrack, false, "No audio track with sample rate", "No audio track"},
      {DecodeFault::NoChannels, false, "Unknown channels", "No channels"},
      {DecodeFault::Decoder, false, "Failed to create decoder: bad probe", "Decoder: bad probe"},
      {DecodeFault::Decode, true, "Decode error: bad probe", "Decode: bad probe"},
      {DecodeFault::Reset, true, "Decoder reset required", "Decoder reset"},
      {DecodeFault::Read, true, "Error reading packet: bad probe", "Read error: bad probe"},
  };
  for (const auto& c : cases) {
    FakeAudio audio = mono_audio(4000, 8000, [](size_t) { return 0.5f; });
    DecodeFailure failure{c.fault, "bad probe"};
    // A failure after the packets shows that samples already binned do not turn into a partial
    // result; the others strike before a track is known.
    if (c.after_packets) audio.after_packets = failure;
    else audio.before_track = failure;
    decoder.script_default(audio);
    auto mix = decode_waveform_dto_from_path_sync(file("f"), std::nullopt, decoder);
    auto channel = compute_waveform_peaks_for_channel_sync(file("f"), 0, std::nullopt, decoder);
    ASSERT_FALSE(mix.ok() || channel.ok()) << c.mix;
    EXPECT_EQ(mix.error(), c.mix);
    EXPECT_EQ(channel.error(), c.channel);
  }

  decoder.script_default(FakeAudio{});  // a track but no packets
  // A decode that succeeds but yields no frame is still an error.
  EXPECT_EQ(decode_waveform_dto_from_path_sync(file("f"), std::nullopt, decoder).error(),
            "No audio samples decoded");
  EXPECT_EQ(compute_waveform_peaks_for_channel_sync(file("f"), 0, std::nullopt, decoder).error(), "No samples");
}

TEST_F(PeaksTest, FileChecksComeBeforeTheDecoder) {
  // The length is given because the header contains zero bytes, at which a string built from the
  // plain literal would end.
  std::string riff_avi("RIFF\x10\0\0\0AVI LIST", 16);
  struct Case {
    std::string path;
    const char* mix;
    const char* channel;
  } cases[] = {
      {file("movie.avi", riff_avi),
       "AVI video files are not supported for waveform. Use WAV, MP3, M4A, or TRM, or extract audio first.",
       "AVI not supported for per-channel waveform"},
      {(files.dir() / "missing.wav").string(), "Failed to open audio: No such file or directory (os error 2)",
       "Failed to open: No such file or directory (os error 2)"},
      {files.dir().string(), "Failed to probe format: ", "Probe failed: "},  // a folder opens, then fails to read
  };
  // A decoder that always refuses, with an empty detail. The first two cases must show their own
  // texts, which proves that the decoder was not asked; the folder passes the file checks and gets
  // the refusal, so its text ends after the colon.
  FakeAudio refuse;
  refuse.before_track = DecodeFailure{DecodeFault::Probe, ""};
  decoder.script_default(refuse);
  for (const auto& c : cases) {
    EXPECT_EQ(decode_waveform_dto_from_path_sync(c.path, std::nullopt, decoder).error(), c.mix);
    EXPECT_EQ(compute_waveform_peaks_for_channel_sync(c.path, 0, std::nullopt, decoder).error(), c.channel);
  }
}

TEST_F(PeaksTest, TheProbeGetsTheFileNamesExtension) {
  decoder.script_default(mono_audio(100, 8000, [](size_t) { return 0.f; }));
  for (const char* name :
       {"court.trm", "Hearing 1.MP3", "a.tar.gz", "noext", ".hidden", "caf\xc3\xa9.m\xc3\xa4", "bad.m\xff"})
    (void)decode_waveform_dto_from_path_sync(file(name, "k"), std::nullopt, decoder);
  // The hint is what follows the last dot, with its case kept: "a.tar.gz" gives "gz". It is empty
  // without a dot, for a name whose only dot comes first, and for an extension that is not valid
  // UTF-8.
  EXPECT_THAT(decoder.hints(), ElementsAre("trm", "MP3", "gz", "", "", "m\xc3\xa4", ""));
}

TEST_F(PeaksTest, TheComputationsLogTheirStepsWithValues) {
  script("log", mono_audio(8000, 8000, [](size_t) { return 0.5f; }));
  const std::string path = file("log");
  // The capture starts after the script and the file are ready, so the count below covers only the
  // two computations.
  testing::LogCapture log;
  ASSERT_TRUE(decode_waveform_dto_from_path_sync(path, std::nullopt, decoder).ok());
  ASSERT_TRUE(compute_waveform_peaks_for_channel_sync(path, -1, 500, decoder).ok());
  auto lines = log.lines();
  // Three lines belong to the mix and four to the channel. The assertion stops the test before the
  // indexes below could run past the end.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "info [kiv:waveform] mix_decode begin file=" + path + " bins_target=4000");
  EXPECT_THAT(lines[1], ::testing::MatchesRegex(
                            R"(info \[kiv:waveform\] mix_decode track ready sample_rate_hz=8000 channels=1 setup_ms=[0-9]+)"));
  EXPECT_THAT(lines[2], ::testing::MatchesRegex(
                            "info \\[kiv:waveform\\] mix_decode done file=.* samples=8000 duration_sec=1.00 bins=4000 "
                            "block_size=2 decode_ms=[0-9]+ bin_ms=[0-9]+ total_ms=[0-9]+"));
  // The log shows the index as requested, -1, although channel 0 is read.
  EXPECT_EQ(lines[3], "info [kiv:waveform] channel_decode begin file=" + path + " channel_index=-1 bins_target=500");
  EXPECT_THAT(lines[4], HasSubstr("[kiv:waveform] channel_decode track sample_rate_hz=8000 channels=1 setup_ms="));
  // 8000 frames in 500 bins give the block size of 16; the mix above used 4000 bins and so a block
  // of 2.
  EXPECT_THAT(lines[5], HasSubstr(" channel_index=-1 samples=8000 duration_sec=1.00 bins=500 block_size=16 decode_ms="));
  EXPECT_EQ(lines[6], "info [kiv:audio] compute_waveform_peaks_for_channel OK file=" + path +
                          " channel=-1 duration=1.0 bins=500");
}

TEST_F(PeaksTest, AChannelSetKeysEachDecodedFileByItsPosition) {
  script("a", mono_audio(1000, 1000, [](size_t) { return 0.1f; }));
  FakeAudio throws;
  // An exception that left a worker thread would end the whole process, so it has to be caught
  // there and cost only this one file.
  throws.on_decode = [](const std::string&) { throw std::runtime_error("decoder fault"); };
  script("throws", throws);
  // Positions 1 and 2 fail in different ways, by a missing file and by an exception, between two
  // files that succeed.
  const std::vector<std::string> paths = {file("a"), (files.dir() / "gone.mp3").string(), file("throws"), file("a")};

  testing::LogCapture log;
  auto peaks = decode_all_channel_peaks_parallel(paths, 100, decoder);
  EXPECT_EQ(peaks.size(), 2u);
  // The keys stay 0 and 3 and are not closed up, so a key still leads back to the caller's path.
  ASSERT_TRUE(peaks.contains("0") && peaks.contains("3"));
  // Keys in byte order, each member's keys bins, duration, max, min, and
  // every float widened to double with all its digits.
  const std::string text = channel_peaks_json_text(peaks);
  // This form writes 0.1f as the widened double 0.10000000149011612, unlike to_value in the peaks
  // table, which writes 0.1.
  EXPECT_THAT(text, StartsWith(R"({"0":{"bins":100,"duration":1.0,"max":[0.10000000149011612,)"));
  EXPECT_THAT(text, HasSubstr(R"(0.10000000149011612],"min":[0.10000000149011612,)"));
  // The warnings are expected in the order of the paths, although the files are decoded at the
  // same time.
  EXPECT_THAT(log.starting_with("warning"),
              ElementsAre("warning [kiv:audio] Channel 1 peaks failed: Failed to open: No such file or directory "
                          "(os error 2) – skipping",
                          "warning [kiv:audio] channel peak decode thread panicked – skipping one path"));
  EXPECT_THAT(log.lines().front(), HasSubstr("[kiv:waveform] all_channel_peaks begin paths_len=4 bins_per_channel=100"));
  EXPECT_THAT(log.lines().back(), ::testing::MatchesRegex(
                                      ".*all_channel_peaks done paths_len=4 json_keys=2 total_ms=[0-9]+"));

  // No paths give an empty object, not null.
  EXPECT_EQ(decode_all_channel_peaks_parallel({}, 1500, decoder), nlohmann::json::object());
}

TEST_F(PeaksTest, ChannelPeaksNumbersAreTheShortestTextThatReadsBackToTheSameDouble) {
  // Floats whose widened double the JSON library writes with more digits
  // than needed, found among random samples.
  std::vector<float> samples;
  // The fixed seed lets repeated runs with the same standard library draw the same samples.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> sample(-0.99f, 0.99f);
  // Kept to 0.01 and above, where both write plain decimals.
  std::string shortest_list;
  while (samples.size() < 100) {
    const float f = sample(random);
    char shortest[32];
    // The shortest text is taken for the widened double, not for the float, because that is the
    // value the JSON stores.
    auto end = std::to_chars(shortest, shortest + sizeof shortest, double(f)).ptr;
    // Keeps only samples for which the library's own text is longer than needed. With ordinary
    // samples the test would pass even if the numbers were written by the library's dump.
    if (std::fabs(f) < 0.01f || nlohmann::json(double(f)).dump().size() <= size_t(end - shortest)) continue;
    samples.push_back(f);
    // Collected in frame order, which is also the bin order, so the list can be compared as one
    // string.
    shortest_list += (shortest_list.empty() ? "" : ",") + std::string(shortest, end);
  }
  // 100 frames into 100 bins: each bin's min and max are its one sample.
  script("odd", mono_audio(100, 100, [&](size_t j) { return samples[j]; }));
  const auto peaks = decode_all_channel_peaks_parallel({file("odd")}, 100, decoder);
  const std::string text = channel_peaks_json_text(peaks);
  // With one frame per bin the same list appears under both max and min.
  EXPECT_EQ(text, R"({"0":{"bins":100,"duration":1.0,"max":[)" + shortest_list + R"(],"min":[)" + shortest_list +
                      "]}}");
  const auto read = nlohmann::json::parse(text);
  ASSERT_EQ(read["0"]["max"].size(), samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    // Short text alone is not enough: it must also read back to exactly the same double.
    EXPECT_EQ(read["0"]["max"][i].get<double>(), double(samples[i])) << "reads back to the same double";
    EXPECT_EQ(read["0"]["min"][i].get<double>(), double(samples[i]));
  }
}

TEST_F(PeaksTest, ChannelSetKeysSortAsText) {
  decoder.script_default(mono_audio(200, 1000, [](size_t) { return 0.f; }));
  // Eleven files are the fewest that produce a key with two digits.
  std::vector<std::string> paths(11, file("same"));
  const auto peaks = decode_all_channel_peaks_parallel(paths, 100, decoder);
  std::string keys;
  for (const auto& [key, value] : peaks.items()) keys += key + " ";
  // "10" sorts before "2" as text, so a reader that needs the order of the files must compare the
  // keys as numbers.
  EXPECT_EQ(keys, "0 1 10 2 3 4 5 6 7 8 9 ");
}

// With 500 bins per chunk the first two use 12 frames per bin and the last one 6, or 0.12 s
// against 0.06 s. An index into the joined bins is therefore not proportional to time across
// chunks.
TEST_F(PeaksTest, StitchedChunksFollowOneAnotherEachAtItsOwnResolution) {
  // 60 s, 60 s and 30 s at 100 Hz, each chunk at its own level.
  script("c0", mono_audio(6000, 100, [](size_t) { return 0.1f; }));
  script("c1", mono_audio(6000, 100, [](size_t) { return 0.2f; }));
  script("c2", mono_audio(3000, 100, [](size_t) { return 0.3f; }));
  testing::LogCapture log;
  auto peaks = compute_stitched_mix_chunk_peaks_sync({file("c0"), file("c1"), file("c2")}, 0, 500, decoder);
  ASSERT_TRUE(peaks.ok()) << peaks.error();
  EXPECT_EQ(peaks->bins, 1500);
  EXPECT_EQ(peaks->max.size(), 1500u);
  // The duration is the sum of the chunks, 60 + 60 + 30 seconds.
  EXPECT_EQ(peaks->duration, 150.0);
  // Bins 499 and 500 lie on either side of the first join, and 1499 is the last bin of all, so
  // chunks in the wrong order or of the wrong size would show.
  EXPECT_EQ(peaks->max[499], 0.1f);
  EXPECT_EQ(peaks->max[500], 0.2f);
  EXPECT_EQ(peaks->min[1499], 0.3f);
  EXPECT_THAT(log.lines().front(),
              HasSubstr("[kiv:waveform] stitched_mix_chunks begin chunks=3 bins_per_chunk=500 channel_index=0"));
  EXPECT_THAT(log.lines().back(),
              ::testing::MatchesRegex(".*stitched_mix_chunks done chunks=3 bins_out=1500 duration_sec=150.00 "
                                      "join_decode_ms=[0-9]+ stitch_concat_ms=[0-9]+ total_ms=[0-9]+"));
}

TEST_F(PeaksTest, StitchedChunksFailWithTheFirstFailingChunkInOrder) {
  script("ok", mono_audio(1000, 100, [](size_t) { return 0.1f; }));
  FakeAudio bad_probe;
  bad_probe.before_track = DecodeFailure{DecodeFault::Probe, "not audio"};
  script("bad", bad_probe);
  FakeAudio throws;
  throws.on_decode = [](const std::string&) { throw std::runtime_error("decoder fault"); };
  script("throws", throws);
  // Would run for hours unless it is stopped once its result is not wanted.
  FakeAudio endless = mono_audio(1, 100, [](size_t) { return 0.f; });
  // One frame repeated 2^40 times: waiting for this decode to finish would hang the test.
  endless.repeat = size_t(1) << 40;
  script("endless", endless);
  const std::string missing = (files.dir() / "gone.wav").string();

  // In the first two cases the missing and the bad file change places, so the error must follow
  // the position and not whichever decode fails first. An exception counts as that chunk's
  // failure, and an empty list is an error as well.
  struct Case {
    std::vector<std::string> chunks;
    std::string error;
  } cases[] = {
      {{file("ok"), missing, file("bad")}, "Failed to open: No such file or directory (os error 2)"},
      {{file("ok"), file("bad"), missing}, "Probe failed: not audio"},
      {{file("throws"), file("bad")}, "mix chunk peak decode thread panicked"},
      {{file("bad"), file("endless")}, "Probe failed: not audio"},
      {{}, "No mix chunk paths"},
  };
  for (const auto& c : cases) {
    // For the pair of bad and endless this returns only if the second decode is stopped once the
    // first chunk has failed.
    auto peaks = compute_stitched_mix_chunk_peaks_sync(c.chunks, 0, 100, decoder);
    ASSERT_FALSE(peaks.ok());
    EXPECT_EQ(peaks.error(), c.error);
  }
}

}  // namespace
}  // namespace kiv
