#include "waveform/peak_bins.h"

#include <algorithm>
#include <cstring>

namespace kiv {

size_t peak_block_size(size_t frames, size_t bins) { return std::max<size_t>(frames / bins, 1); }

std::optional<size_t> peak_bin_of(size_t frame, size_t block_size, size_t bins) {
  const size_t bin = frame / block_size;
  if (bin >= bins) return std::nullopt;
  return bin;
}

typedef float Lanes __attribute__((vector_size(16)));

// Eight samples at a time. Lanes only ever hold real numbers, so their
// minimum is the scalar one except for the sign of a zero; a stretch whose
// result is zero is redone in order.
Extremes extremes_of(const float* v, size_t n) {
  Lanes lo0 = {1, 1, 1, 1}, lo1 = lo0, hi0 = {-1, -1, -1, -1}, hi1 = hi0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    Lanes a, b;
    std::memcpy(&a, v + i, sizeof a);
    std::memcpy(&b, v + i + 4, sizeof b);
    lo0 = a < lo0 ? a : lo0;
    lo1 = b < lo1 ? b : lo1;
    hi0 = a > hi0 ? a : hi0;
    hi1 = b > hi1 ? b : hi1;
  }
  Extremes out;
  for (int k = 0; k < 4; ++k)
    out.take(Extremes{lo0[k], hi0[k]}), out.take(Extremes{lo1[k], hi1[k]});
  for (; i < n; ++i) out.take(v[i]);
  if (out.lo == 0.0f || out.hi == 0.0f) {
    out = Extremes{};
    for (i = 0; i < n; ++i) out.take(v[i]);
  }
  return out;
}

PeakBins::PeakBins(size_t block_size, size_t bins)
    : g_(block_size), min_(bins, 0.0f), max_(bins, 0.0f) {}

void PeakBins::take(const float* v, size_t n) {
  while (n > 0 && room() > 0) {
    const size_t step = std::min(room(), n);
    take(extremes_of(v, step), step);
    v += step;
    n -= step;
  }
}

void PeakBins::take(const Extremes& stretch, size_t frames) {
  current_.take(stretch);
  filled_ += frames;
  if (filled_ == g_) finish();
}

void PeakBins::finish() {
  if (filled_ == 0) return;
  min_[bin_] = current_.lo;
  max_[bin_] = current_.hi;
  ++bin_;
  filled_ = 0;
  current_ = Extremes{};
}

PeakBinsAround::PeakBinsAround(size_t bins, size_t expected_frames, size_t slack) : bins_(bins) {
  const size_t first = peak_block_size(expected_frames > slack ? expected_frames - slack : 0, bins);
  const size_t last = peak_block_size(expected_frames + slack, bins);
  for (size_t g = first; g <= last; ++g) runs_.emplace_back(g, bins);
}

void PeakBinsAround::take(const float* v, size_t n) {
  // One pass over each stretch that no run's bin boundary cuts, its
  // extremes shared by every run.
  size_t at = 0;
  while (at < n) {
    size_t step = 0;
    for (const auto& run : runs_)
      if (run.room() > 0) step = step ? std::min(step, run.room()) : run.room();
    if (step == 0) return;  // every run is full: the rest belongs to no bin
    step = std::min(step, n - at);
    const Extremes stretch = extremes_of(v + at, step);
    for (auto& run : runs_)
      if (run.room() > 0) run.take(stretch, step);
    at += step;
  }
}

PeakBins* PeakBinsAround::for_length(size_t frames) {
  const size_t g = peak_block_size(frames, bins_);
  for (auto& run : runs_)
    if (run.block_size() == g) {
      run.finish();
      return &run;
    }
  return nullptr;
}

}  // namespace kiv
