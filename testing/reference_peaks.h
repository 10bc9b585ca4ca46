#pragma once
// The peak reduction written out one sample at a time, to hold the real one
// to, and a comparison that tells -0 from 0 and NaN from NaN.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "waveform/peaks_table.h"

namespace kiv::testing {

// Bin i covers frames i*g .. min((i+1)*g, frames) with g = max(frames/bins, 1);
// a bin without frames holds 0 and 0.
inline WaveformPeaksDto reduce_one_by_one(const std::vector<float>& signal, int64_t bins, int sample_rate) {
  const size_t n = size_t(bins), frames = signal.size(), g = std::max<size_t>(frames / n, 1);
  WaveformPeaksDto out{bins, double(frames) / sample_rate, std::vector<float>(n, 0.0f),
                       std::vector<float>(n, 0.0f)};
  for (size_t i = 0; i < n; ++i) {
    const size_t start = i * g, end = std::min((i + 1) * g, frames);
    if (start >= end) continue;
    float lo = 1.0f, hi = -1.0f;
    for (size_t j = start; j < end; ++j) {
      if (signal[j] < lo) lo = signal[j];
      if (signal[j] > hi) hi = signal[j];
    }
    out.min[i] = lo, out.max[i] = hi;
  }
  return out;
}

inline bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace kiv::testing
