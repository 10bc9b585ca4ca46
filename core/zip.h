#pragma once
// ZIP archives (PKWARE's application note) for packages and DOCX documents.
// The reader finds entries by exact name through the central directory,
// understands ZIP64 end records and extra fields, reads stored, Deflate,
// bzip2 and zstd entries as a stream of blocks with their CRC-32 checked,
// and never produces more than an entry declares. The writer writes Deflate
// entries in call order with sizes and CRC in the local headers.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.h"

namespace kiv {

// The reasons a caller may meet and compare.
inline constexpr std::string_view kZipPasswordRequired =
    "unsupported Zip archive: Password required to decrypt file";
inline constexpr std::string_view kZipMethodNotSupported =
    "unsupported Zip archive: Compression method not supported";
inline constexpr std::string_view kZipEntryNotFound = "specified file not found in archive";
inline constexpr std::string_view kZipInvalidChecksum = "Invalid checksum";
inline constexpr std::string_view kZipNotUtf8 = "stream did not contain valid UTF-8";
// Structural faults read "invalid Zip archive: " and what is wrong.
inline constexpr std::string_view kZipInvalidPrefix = "invalid Zip archive: ";

// Compression methods by their number in the application note.
enum class ZipMethod : uint16_t { Stored = 0, Deflate = 8, Bzip2 = 12, Zstd = 93 };

// Where an archive's bytes are read from, at any offset and from any thread.
class ZipSource {
 public:
  virtual ~ZipSource() = default;
  virtual uint64_t size() const = 0;
  // Exactly `length` bytes at `offset`, or the system's reason.
  virtual Result<void> read_at(uint64_t offset, char* into, size_t length) const = 0;
};

struct ZipEntry {
  std::string
      name;  // UTF-8: as written with flag bit 11, else from CP437 or the Unicode path field
  uint16_t method = 0;
  uint16_t flags = 0;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t size = 0;
  uint64_t local_header_offset = 0;
  // Where the next entry or the central directory begins, and the length of
  // the name as stored: together they bound what the entry may read.
  uint64_t region_end = 0;
  uint16_t raw_name_length = 0;

  bool encrypted() const { return flags & 1; }
};

// Receives an entry's bytes in order, in blocks of at most 64 KiB; an error
// stops the reading and is its result.
using ZipSink = std::function<Result<void>(std::string_view block)>;

class ZipReader {
 public:
  // Reads the end records and the central directory. Offsets or sizes that
  // point past the data, entries that overlap and names given twice make
  // the archive invalid; an archive on several disks is not supported.
  static Result<ZipReader> open_file(const std::string& path);
  static Result<ZipReader> open_bytes(std::string bytes);
  static Result<ZipReader> open(std::shared_ptr<const ZipSource> source);

  // In central-directory order.
  const std::vector<ZipEntry>& entries() const { return entries_; }

  // The entry of that exact name when it can be read; otherwise "specified
  // file not found in archive", or "unsupported Zip archive: " and why.
  Result<const ZipEntry*> find(std::string_view name) const;

  // Streams the entry's bytes into `sink`. Reading stops at the declared
  // size: data beyond it, or less of it, makes the archive invalid, and a
  // CRC-32 that does not match fails with "Invalid checksum" after the last
  // block. A sink that keeps the bytes must drop them on failure.
  Result<void> read(std::string_view name, const ZipSink& sink) const;
  // The whole entry, which must declare at most `max_size` bytes.
  Result<std::string> read_bytes(std::string_view name, uint64_t max_size) const;
  // The same, as UTF-8 text ("stream did not contain valid UTF-8").
  Result<std::string> read_text(std::string_view name, uint64_t max_size) const;

 private:
  ZipReader() = default;
  std::shared_ptr<const ZipSource> source_;
  std::vector<ZipEntry> entries_;
  std::unordered_map<std::string, size_t> by_name_;
  uint64_t data_end_ = 0;  // where the central directory begins
};

// Where the writer puts the archive. It appends, and goes back only to fill
// in a finished entry's CRC and sizes in its local header.
class ZipOutput {
 public:
  virtual ~ZipOutput() = default;
  virtual Result<void> append(std::string_view bytes) = 0;
  virtual Result<void> overwrite(uint64_t offset, std::string_view bytes) = 0;
  // Called once by ZipWriter::finish, after the last byte.
  virtual Result<void> close() { return {}; }
};

// The archive kept in memory.
class MemoryZipOutput : public ZipOutput {
 public:
  Result<void> append(std::string_view bytes) override;
  Result<void> overwrite(uint64_t offset, std::string_view bytes) override;
  std::string bytes;
};

// A file created or truncated at `path`, flushed to disk when closed; fails
// with the system's reason.
Result<std::shared_ptr<ZipOutput>> zip_file_output(const std::string& path);
// The same on an empty file the caller opened (one it created exclusively,
// say): the output takes the descriptor over and closes it with the archive.
std::shared_ptr<ZipOutput> zip_descriptor_output(int fd);

// The sizes past which the writer refuses an entry or switches to ZIP64
// fields. Only tests lower them, to reach those paths with small archives.
struct ZipWriterLimits {
  uint64_t max_entry_size = 0xFFFFFFFFu;  // compressed or not; no per-entry ZIP64
  uint64_t zip64_offset = 0xFFFFFFFFu;    // an offset or size from here on needs ZIP64
  uint64_t zip64_entries = 0xFFFFu;       // as many entries as this need ZIP64 end records
};

// An entry too large for a writer without per-entry ZIP64.
inline constexpr std::string_view kZipEntryTooLarge = "Large file option has not been set";

struct DosDateTime {
  uint16_t date = 0;
  uint16_t time = 0;
  bool operator==(const DosDateTime&) const = default;
};
// The MS-DOS date and time of a UTC time, to the even second below; a year
// outside 1980..2107 gives 1 January 1980, 00:00.
DosDateTime dos_date_time(std::chrono::system_clock::time_point when);

class ZipWriter {
 public:
  // Every entry carries `modified` as its modification time.
  ZipWriter(std::shared_ptr<ZipOutput> output, std::chrono::system_clock::time_point modified,
            ZipWriterLimits limits = {});
  ~ZipWriter();
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;

  // Ends the entry before (when there is one) and starts a Deflate entry at
  // the default level; the name must be UTF-8 and new to the archive.
  Result<void> start_entry(std::string_view name);
  // Fails with "Large file option has not been set" once the entry would
  // pass the entry size limit, compressed or not.
  Result<void> write(std::string_view bytes);
  // Ends the last entry, writes the central directory and the end records
  // (ZIP64 ones only when the archive needs them) and closes the output.
  Result<void> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kiv
