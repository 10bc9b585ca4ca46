#pragma once
// About 100 KB of word records as a transcript's raw JSON holds them: the
// size a long hearing's transcript row carries. Varied by `seed`.

#include <cstdio>
#include <string>

namespace kiv::bench {

inline std::string words_json(int seed) {
  std::string out = "[";
  double t = 0;
  for (int i = 0; out.size() < 100 * 1024; ++i) {
    char word[160];
    std::snprintf(word, sizeof word,
                  "%s{\"word\":\"word%d\",\"start\":%.2f,\"end\":%.2f,\"speaker\":\"SPEAKER_0%d\","
                  "\"confidence\":0.9%d}",
                  i ? "," : "", (i * 7 + seed) % 5000, t, t + 0.3, i % 4, i % 10);
    out += word;
    t += 0.35;
  }
  return out + "]";
}

}  // namespace kiv::bench
