/*
 * Builds every integer from single bytes, so neither the host's byte order nor the alignment of a
 * record matters. The getters take a bare pointer and check no length, so the caller ensures that
 * 2, 4 or 8 bytes are there; the wider putters append through the narrower ones, low half first.
 */
#pragma once
// The byte layout the ZIP reader and writer share: record signatures, fixed
// record sizes and little-endian fields. Internal to core/zip*.cpp and the
// test-only archive builder.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kiv::zipfmt {

// In the file this reads 50 4B 03 04, lowest byte first.
inline constexpr uint32_t kLocalHeaderSig = 0x04034b50;
inline constexpr uint32_t kCentralHeaderSig = 0x02014b50;
inline constexpr uint32_t kEndSig = 0x06054b50;
inline constexpr uint32_t kZip64EndSig = 0x06064b50;
inline constexpr uint32_t kZip64LocatorSig = 0x07064b50;
inline constexpr uint32_t kDataDescriptorSig = 0x08074b50;

// The sizes include the signature but not the names, extra fields or comments that follow.
inline constexpr size_t kLocalHeaderSize = 30;
inline constexpr size_t kCentralHeaderSize = 46;
inline constexpr size_t kEndSize = 22;
inline constexpr size_t kZip64EndSize = 56;
inline constexpr size_t kZip64LocatorSize = 20;

inline constexpr uint16_t kZip64ExtraId = 0x0001;
inline constexpr uint16_t kUnicodePathExtraId = 0x7075;  // Info-ZIP's UTF-8 name

inline constexpr uint16_t kFlagEncrypted = 1u << 0;
inline constexpr uint16_t kFlagDataDescriptor = 1u << 3;
inline constexpr uint16_t kFlagUtf8 = 1u << 11;

inline constexpr uint16_t k16Max = 0xFFFF;
inline constexpr uint32_t k32Max = 0xFFFFFFFFu;

inline uint16_t get16(const char* p) {
  // Plain char may be signed, and a byte such as 0x80 would then spread its sign over the upper
  // bits.
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t get32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
inline uint64_t get64(const char* p) { return uint64_t(get32(p)) | (uint64_t(get32(p + 4)) << 32); }

inline void put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
inline void put32(std::string& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xFFFF));
  put16(out, static_cast<uint16_t>(v >> 16));
}
inline void put64(std::string& out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v & 0xFFFFFFFFu));
  put32(out, static_cast<uint32_t>(v >> 32));
}

}  // namespace kiv::zipfmt
