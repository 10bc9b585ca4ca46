#pragma once
// The bin arithmetic of the peaks. With `frames` frames in `bins` bins the
// block size is g = floor(frames / bins), at least 1; bin i holds the frames
// i*g .. min((i+1)*g, frames); the frames from bins*g on belong to no bin.
// A bin's min is the smallest of 1.0 and its samples, its max the largest of
// -1.0 and its samples (NaN never enters); a bin no frame reaches is 0/0.

#include <cstddef>
#include <optional>
#include <vector>

namespace kiv {

// The block size g for `frames` frames in `bins` bins (bins > 0).
size_t peak_block_size(size_t frames, size_t bins);

// The bin that frame `frame` falls into, or nullopt for a frame past
// bins * block_size.
std::optional<size_t> peak_bin_of(size_t frame, size_t block_size, size_t bins);

// Running extremes as the bins define them: they start at 1 (min) and -1
// (max) and move only on a strictly smaller or larger sample, so NaN never
// enters and of two equal values (0.0 and -0.0) the earlier stays.
struct Extremes {
  float lo = 1.0f;
  float hi = -1.0f;

  void take(float v) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  // Folding a later stretch's extremes in gives what folding its samples one
  // by one would have given.
  void take(const Extremes& later) {
    if (later.lo < lo) lo = later.lo;
    if (later.hi > hi) hi = later.hi;
  }
};

// The extremes of v[0..n) from the starting values.
Extremes extremes_of(const float* v, size_t n);

// The bins of one block size, filled as frames arrive in order; frames past
// the last bin are ignored.
class PeakBins {
 public:
  PeakBins(size_t block_size, size_t bins);

  size_t block_size() const { return g_; }
  // Frames until the current bin is complete; 0 once every bin is.
  size_t room() const { return bin_ < min_.size() ? g_ - filled_ : 0; }
  // The next frames, any number of them.
  void take(const float* v, size_t n);
  // The extremes of the next `frames` frames, at most room() of them.
  void take(const Extremes& stretch, size_t frames);
  // Closes a bin that the frames reached but did not fill: it holds what
  // it got, as a signal that ends there gives.
  void finish();

  std::vector<float>& min() { return min_; }
  std::vector<float>& max() { return max_; }

 private:
  size_t g_;
  size_t bin_ = 0;
  size_t filled_ = 0;
  Extremes current_;
  std::vector<float> min_, max_;
};

// The bins of every block size that a length within `slack` frames of an
// expected one would give, filled in one pass; the length the frames come
// to picks one at the end. A few runs of `bins` bins, whatever the length.
class PeakBinsAround {
 public:
  PeakBinsAround(size_t bins, size_t expected_frames, size_t slack);

  void take(const float* v, size_t n);
  // The bins of `frames` frames (all that were taken), or nullptr when that
  // length's block size was not among those filled.
  PeakBins* for_length(size_t frames);

 private:
  size_t bins_;
  std::vector<PeakBins> runs_;
};

}  // namespace kiv
