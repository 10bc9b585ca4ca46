// The bin arithmetic on its own: block sizes, which frame falls into which
// bin, the extremes of a bin, and bins filled packet by packet or for several
// block sizes at once, each held to the reduction written out plainly.

#include "testing/fixtures/reference_peaks.h"
#include "waveform/peak_bins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace kiv {
namespace {

// Every comparison with NaN is false, so a strict less-than or greater-than test never lets it
// replace an extreme.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();


// Values past 1, NaN, and zeros of both signs where the order matters.
float awkward(size_t j) {
  // This test comes first, so frame 0, which is also a multiple of 7, is NaN, and each signal that
  // has frames starts with one.
  if (j % 101 == 0) return kNaN;
  // The sign follows the parity of the index: frame 7 is -0.0 and frame 14 is 0.0. Bins that hold
  // both show whether the earlier zero is kept.
  if (j % 7 == 0) return j % 2 ? -0.0f : 0.0f;
  // Multiples of 97 get the larger factor, which can pass the starting extremes: frame 97 comes to
  // about -1.46.
  return std::sin(float(j) * 0.37f) * (j % 97 == 0 ? 1.5f : 0.8f);
}

std::vector<float> awkward_signal(size_t frames) {
  std::vector<float> signal(frames);
  for (size_t j = 0; j < frames; ++j) signal[j] = awkward(j);
  return signal;
}

// The block size rounds down, so a tail can be left over: 1000 / 300 gives 3, the bins cover 300 *
// 3 = 900 frames, and frames 900 to 999 have no bin. With 150 frames in 200 bins the quotient 0 is
// raised to 1, which leaves bins 150 to 199 without frames.
TEST(PeakBins, BlockSizeAndTheBinOfEachFrame) {
  struct Case {
    const char* what;
    size_t frames, bins;
    size_t g;
    // Frames and the bin each falls into (nullopt: no bin).
    std::vector<std::pair<size_t, std::optional<size_t>>> frame_bins;
  } cases[] = {
      {"one second at 8000 Hz in 4000 bins", 8000, 4000, 2, {{0, 0}, {1, 0}, {2, 1}, {7999, 3999}}},
      {"1000 frames in 300 bins: the last 100 in none", 1000, 300, 3,
       {{0, 0}, {899, 299}, {900, std::nullopt}, {999, std::nullopt}}},
      {"fewer frames than bins: one each", 150, 200, 1, {{0, 0}, {149, 149}}},
      {"no frames", 0, 100, 1, {}},
      {"exactly one per bin", 100, 100, 1, {{99, 99}, {100, std::nullopt}}},
      {"one short of two per bin", 199, 100, 1, {{99, 99}, {100, std::nullopt}}},
      {"an hour at 44.1 kHz in 4000 bins", 158'760'000, 4000, 39'690,
       {{39'689, 0}, {39'690, 1}, {158'759'999, 3999}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(peak_block_size(c.frames, c.bins), c.g) << c.what;
    for (const auto& [frame, bin] : c.frame_bins) EXPECT_EQ(peak_bin_of(frame, c.g, c.bins), bin) << c.what;
  }
}

// The longer cases reach both halves of the eight-at-a-time loop. Nine zeros make one group of
// eight plus one sample, and a zero result forces the pass in order. Of eighteen samples, the last
// two hold the extremes and fall in the scalar tail.
TEST(PeakBins, ABinsExtremesStartAtOneAndMinusOneAndIgnoreNaN) {
  struct Case {
    const char* what;
    std::vector<float> samples;
    float min, max;  // the sign of a zero counts
  } cases[] = {
      {"all 0.5", {0.5f, 0.5f}, 0.5f, 0.5f},
      {"above 1", {1.5f, 1.25f}, 1.0f, 1.5f},
      {"below -1", {-1.5f, -1.25f}, -1.5f, -1.0f},
      {"NaN among values", {kNaN, 0.25f, kNaN}, 0.25f, 0.25f},
      {"only NaN", {kNaN, kNaN}, 1.0f, -1.0f},
      {"of equal zeros the earlier stays", {-0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}, -0.0f, -0.0f},
      {"eighteen samples, the extremes late", {0.1f, 0.2f, 0.3f, 0.1f, 0.2f, 0.3f, 0.1f, 0.2f, 0.3f, 0.1f, 0.2f,
                                               0.3f, 0.1f, 0.2f, 0.3f, 0.1f, -0.9f, 0.95f},
       -0.9f, 0.95f},
  };
  for (const auto& c : cases) {
    const Extremes e = extremes_of(c.samples.data(), c.samples.size());
    EXPECT_EQ(e.lo, c.min) << c.what;
    EXPECT_EQ(e.hi, c.max) << c.what;
    // Equality treats 0.0 and -0.0 as the same, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(e.lo), std::signbit(c.min)) << c.what;
    EXPECT_EQ(std::signbit(e.hi), std::signbit(c.max)) << c.what;
    Extremes one_by_one;
    for (float v : c.samples) one_by_one.take(v);
    // Comparing bytes works because the struct is just two floats, and the starting values 1 and
    // -1 leave no NaN in it.
    EXPECT_EQ(std::memcmp(&e, &one_by_one, sizeof e), 0) << c.what;
  }
}

// The packets are chosen to cut bins at different places. Packets of 1024 span 512 bins of two
// frames, packets of 7 drift against bins of three, and packets of 1152 end inside bins of 1000.
// The last 107 of 10,007 frames in 300 bins of 33 must be ignored.
TEST(PeakBins, BinsFilledPacketByPacketEqualThePlainReduction) {
  struct Case {
    size_t frames, bins, packet;
  } cases[] = {{8000, 4000, 1024}, {1000, 300, 1}, {1000, 300, 7}, {150, 200, 64}, {100'007, 100, 1152},
               {10'007, 300, 10'007}, {4000, 4000, 333}, {0, 100, 16}};
  for (const auto& c : cases) {
    const std::vector<float> signal = awkward_signal(c.frames);
    const WaveformPeaksDto expected = testing::reduce_one_by_one(signal, int64_t(c.bins), 1);
    PeakBins bins(peak_block_size(c.frames, c.bins), c.bins);
    for (size_t at = 0; at < c.frames; at += c.packet)
      bins.take(signal.data() + at, std::min(c.packet, c.frames - at));
    // Changes nothing in these cases: a block size taken from the true length leaves no bin partly
    // filled.
    bins.finish();
    EXPECT_TRUE(testing::same_bits(bins.min(), expected.min)) << c.frames << "/" << c.bins << " by " << c.packet;
    EXPECT_TRUE(testing::same_bits(bins.max(), expected.max)) << c.frames << "/" << c.bins << " by " << c.packet;
  }
}

TEST(PeakBins, ABinTheFramesReachButDoNotFillHoldsWhatItGot) {
  // Block size 4 over 10 frames: bins 0 and 1 full, bin 2 holds frames 8-9.
  const std::vector<float> signal = {0.1f, 0.2f, 0.3f, 0.4f, -0.1f, -0.2f, -0.3f, -0.4f, 0.6f, -0.7f};
  // Block size 4 is deliberately not the 2 that 10 frames in 5 bins would give, so that the frames
  // run out in the middle of a bin.
  PeakBins bins(4, 5);
  bins.take(signal.data(), signal.size());
  // Without this call bin 2 would stay 0/0, since a bin is written only when it is full or closed
  // here. Bins 3 and 4 got no frames and stay 0/0 anyway.
  bins.finish();
  EXPECT_EQ(bins.min(), (std::vector<float>{0.1f, -0.4f, -0.7f, 0.0f, 0.0f}));
  EXPECT_EQ(bins.max(), (std::vector<float>{0.4f, -0.1f, 0.6f, 0.0f, 0.0f}));
}

// Whether a length is served depends on its block size. An expected 100,000 frames with slack 4608
// in 4000 bins fills block sizes 23 to 26, so 97,792 frames (24) and 104,608 frames (26) are both
// served. With no slack only 25 is filled: 100,024 frames still give 25, but 104,000 give 26 and
// get nullptr. A slack larger than the expected length counts from zero frames.
TEST(PeakBins, BinsAroundAnExpectedLengthServeEveryLengthWithinTheSlack) {
  struct Case {
    const char* what;
    size_t expected, slack, frames, bins;
    bool served;
  } cases[] = {
      {"exact", 100'000, 0, 100'000, 4000, true},
      {"exact, another length of the same block size", 100'000, 0, 100'024, 4000, true},
      {"exact, a block size more", 100'000, 0, 104'000, 4000, false},
      {"padding within the slack", 100'000, 4608, 97'792, 4000, true},
      {"longer within the slack", 100'000, 4608, 104'608, 4000, true},
      {"ten times the expected", 10'000, 4608, 100'000, 4000, false},
      {"half the expected", 200'000, 4608, 100'000, 4000, false},
      {"fewer frames than bins", 150, 4608, 150, 200, true},
      {"slack below zero frames", 100, 4608, 3, 100, true},
  };
  for (const auto& c : cases) {
    const std::vector<float> signal = awkward_signal(c.frames);
    PeakBinsAround around(c.bins, c.expected, c.slack);
    for (size_t at = 0; at < c.frames; at += 1152)
      around.take(signal.data() + at, std::min<size_t>(1152, c.frames - at));
    PeakBins* bins = around.for_length(c.frames);
    ASSERT_EQ(bins != nullptr, c.served) << c.what;
    // Lengths that are not served end here, as there are no bins to compare.
    if (!bins) continue;
    const WaveformPeaksDto expected = testing::reduce_one_by_one(signal, int64_t(c.bins), 1);
    EXPECT_EQ(bins->block_size(), peak_block_size(c.frames, c.bins)) << c.what;
    EXPECT_TRUE(testing::same_bits(bins->min(), expected.min)) << c.what;
    EXPECT_TRUE(testing::same_bits(bins->max(), expected.max)) << c.what;
  }
}

}  // namespace
}  // namespace kiv
