/*
 * Hashes bytes to 64 bits by absorbing whole little-endian 8-byte words, then one word with the
 * leftover bytes and the length, before the closing rounds.
 */
#include "audio/siphash.h"

#include <string>

namespace kiv {

namespace {

// b must lie between 1 and 63, since shifting by 64 is undefined.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
           v3 = 0x7465646279746573ULL;  // keys zero: the constants alone
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
  void absorb(uint64_t m) {
    v3 ^= m;
    round();  // one compression round
    v0 ^= m;
  }
};

}  // namespace

uint64_t siphash13(std::string_view bytes) {
  State s;
  const size_t n = bytes.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t m = 0;
    for (int k = 0; k < 8; ++k) m |= uint64_t(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
    s.absorb(m);
  }
  // The length modulo 256 takes the top byte and at most 7 leftover bytes fill the rest: 11 bytes
  // leave 3 beside the length 11.
  uint64_t last = uint64_t(n & 0xFF) << 56;
  for (int k = 0; i + k < n; ++k) last |= uint64_t(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
  s.absorb(last);
  s.v2 ^= 0xFF;
  for (int r = 0; r < 3; ++r) s.round();  // three finalisation rounds
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

uint64_t split_folder_hash(std::string_view path) {
  std::string bytes(path);
  bytes += '\xFF';
  return siphash13(bytes);
}

}  // namespace kiv
