#pragma once
// A test-only ZIP archive builder that writes every record by hand, so that
// a test can state any field: each compression method, the encrypted bit, a
// wrong CRC or size, ZIP64 records and extra fields, a data descriptor, and
// offsets that overlap or point past the data. Faithful by default: an
// archive built without overrides is a valid one.

#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/zip_format.h"

namespace kiv::testing {

inline constexpr uint16_t kStored = 0, kDeflate = 8, kBzip2 = 12, kZstd = 93, kLzma = 14;

inline uint32_t crc32_of(const std::string& bytes) {
  return static_cast<uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The entry's bytes as the method stores them. `zstd_frames` splits the
// content over that many frames.
inline std::string compress(uint16_t method, const std::string& content, int zstd_frames = 1) {
  if (method == kDeflate) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, content.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
  }
  if (method == kBzip2) {
    unsigned length = static_cast<unsigned>(content.size() + content.size() / 100 + 600);
    std::string out(length, '\0');
    BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(content.data()),
                             static_cast<unsigned>(content.size()), 9, 0, 0);
    out.resize(length);
    return out;
  }
  if (method == kZstd) {
    std::string out;
    const size_t step = content.size() / zstd_frames + 1;
    for (int f = 0; f < zstd_frames; ++f) {
      const std::string piece = content.substr(std::min(content.size(), f * step), step);
      std::string frame(ZSTD_compressBound(piece.size()), '\0');
      frame.resize(ZSTD_compress(frame.data(), frame.size(), piece.data(), piece.size(), 3));
      out += frame;
    }
    return out;
  }
  return content;  // stored, and the methods the reader does not know
}

struct BuiltEntry {
  std::string name = {};
  std::string content = {};
  uint16_t method = kDeflate;
  bool encrypted = false;  // flag bit 0 only; the data stays as it is
  bool utf8_flag = true;   // flag bit 11
  int zstd_frames = 1;
  std::optional<uint32_t> crc = {};              // the CRC the headers state
  std::optional<uint64_t> size = {};             // the uncompressed size they state
  std::optional<uint64_t> compressed_size = {};  // the compressed size they state
  std::optional<std::string> data =
      {};  // the bytes after the local header, in place of the compressed content
  bool data_descriptor = false;         // zeros in the local header, the values after the data
  bool zip64_extra = false;             // both sizes and the offset in ZIP64 extra fields
  std::string zip64_extra_body = {};    // when not empty: the central ZIP64 field's body as given
  std::optional<uint64_t> offset = {};  // the local header offset the central directory states
  std::string local_extra = {};         // extra bytes in the local header
  std::optional<std::string> unicode_path = {};  // Info-ZIP's UTF-8 name field
  bool bad_unicode_path_crc = false;
  bool bad_local_signature = false;
  bool bad_central_signature = false;
};

struct BuiltArchive {
  bool zip64_end = false;  // ZIP64 end record and locator, with saturated values in the end record
  std::string comment = {};
  uint16_t disk = 0;                              // the end record's disk number
  std::optional<uint64_t> directory_offset = {};  // as stated in the end records
  std::optional<uint64_t> directory_size = {};
  std::optional<uint64_t> zip64_end_offset = {};  // as the locator states it
  std::string prefix = {};                        // bytes before the first entry
};

inline std::string build_zip(const std::vector<BuiltEntry>& entries,
                             const BuiltArchive& archive = {}) {
  using namespace zipfmt;
  std::string out = archive.prefix;
  std::vector<uint64_t> offsets;
  std::vector<std::string> stored;
  for (const auto& e : entries) {
    offsets.push_back(out.size());
    const std::string data = e.data ? *e.data : compress(e.method, e.content, e.zstd_frames);
    stored.push_back(data);
    const uint32_t crc = e.crc.value_or(crc32_of(e.content));
    const uint64_t size = e.size.value_or(e.content.size());
    const uint64_t compressed = e.compressed_size.value_or(data.size());
    const uint16_t flags =
        static_cast<uint16_t>((e.encrypted ? kFlagEncrypted : 0) | (e.utf8_flag ? kFlagUtf8 : 0) |
                              (e.data_descriptor ? kFlagDataDescriptor : 0));
    std::string extra = e.local_extra;
    if (e.zip64_extra) {
      put16(extra, kZip64ExtraId);
      put16(extra, 16);
      put64(extra, e.data_descriptor ? 0 : size);
      put64(extra, e.data_descriptor ? 0 : compressed);
    }
    put32(out, e.bad_local_signature ? 0x04034b51 : kLocalHeaderSig);
    put16(out, e.zip64_extra ? 45 : 20);
    put16(out, flags);
    put16(out, e.method);
    put16(out, 0x6000);  // 12:00
    put16(out, 0x5821);  // 2024-01-01
    put32(out, e.data_descriptor ? 0 : crc);
    put32(out, e.data_descriptor ? 0 : e.zip64_extra ? k32Max : static_cast<uint32_t>(compressed));
    put32(out, e.data_descriptor ? 0 : e.zip64_extra ? k32Max : static_cast<uint32_t>(size));
    put16(out, static_cast<uint16_t>(e.name.size()));
    put16(out, static_cast<uint16_t>(extra.size()));
    out += e.name;
    out += extra;
    out += data;
    if (e.data_descriptor) {
      put32(out, kDataDescriptorSig);
      put32(out, crc);
      put32(out, static_cast<uint32_t>(compressed));
      put32(out, static_cast<uint32_t>(size));
    }
  }

  const uint64_t directory_start = out.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    const uint32_t crc = e.crc.value_or(crc32_of(e.content));
    const uint64_t size = e.size.value_or(e.content.size());
    const uint64_t compressed = e.compressed_size.value_or(stored[i].size());
    const uint64_t offset = e.offset.value_or(offsets[i]);
    const uint16_t flags =
        static_cast<uint16_t>((e.encrypted ? kFlagEncrypted : 0) | (e.utf8_flag ? kFlagUtf8 : 0) |
                              (e.data_descriptor ? kFlagDataDescriptor : 0));
    std::string extra;
    if (e.zip64_extra || !e.zip64_extra_body.empty()) {
      std::string body = e.zip64_extra_body;
      if (body.empty()) {
        put64(body, size);
        put64(body, compressed);
        put64(body, offset);
      }
      put16(extra, kZip64ExtraId);
      put16(extra, static_cast<uint16_t>(body.size()));
      extra += body;
    }
    if (e.unicode_path) {
      put16(extra, kUnicodePathExtraId);
      put16(extra, static_cast<uint16_t>(5 + e.unicode_path->size()));
      extra += '\1';
      put32(extra, crc32_of(e.name) ^ (e.bad_unicode_path_crc ? 1u : 0u));
      extra += *e.unicode_path;
    }
    const bool saturate = e.zip64_extra || !e.zip64_extra_body.empty();
    put32(out, e.bad_central_signature ? 0x02014b51 : kCentralHeaderSig);
    put16(out, 0x031E);
    put16(out, saturate ? 45 : 20);
    put16(out, flags);
    put16(out, e.method);
    put16(out, 0x6000);
    put16(out, 0x5821);
    put32(out, crc);
    put32(out, saturate ? k32Max : static_cast<uint32_t>(compressed));
    put32(out, saturate ? k32Max : static_cast<uint32_t>(size));
    put16(out, static_cast<uint16_t>(e.name.size()));
    put16(out, static_cast<uint16_t>(extra.size()));
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, 0100644u << 16);
    put32(out, saturate ? k32Max : static_cast<uint32_t>(offset));
    out += e.name;
    out += extra;
  }
  const uint64_t directory_size = archive.directory_size.value_or(out.size() - directory_start);
  const uint64_t directory_offset = archive.directory_offset.value_or(directory_start);

  if (archive.zip64_end) {
    const uint64_t zip64_end = out.size();
    put32(out, kZip64EndSig);
    put64(out, kZip64EndSize - 12);
    put16(out, 0x032D);
    put16(out, 45);
    put32(out, archive.disk);
    put32(out, 0);
    put64(out, entries.size());
    put64(out, entries.size());
    put64(out, directory_size);
    put64(out, directory_offset);
    put32(out, kZip64LocatorSig);
    put32(out, 0);
    put64(out, archive.zip64_end_offset.value_or(zip64_end));
    put32(out, 1);
  }
  put32(out, kEndSig);
  put16(out, archive.zip64_end ? 0 : archive.disk);
  put16(out, 0);
  put16(out, archive.zip64_end ? k16Max : static_cast<uint16_t>(entries.size()));
  put16(out, archive.zip64_end ? k16Max : static_cast<uint16_t>(entries.size()));
  put32(out, archive.zip64_end ? k32Max : static_cast<uint32_t>(directory_size));
  put32(out, archive.zip64_end ? k32Max : static_cast<uint32_t>(directory_offset));
  put16(out, static_cast<uint16_t>(archive.comment.size()));
  out += archive.comment;
  return out;
}

}  // namespace kiv::testing
