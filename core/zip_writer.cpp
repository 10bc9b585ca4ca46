/*
 * Writes a ZIP archive as a forward stream of Deflate entries. start_entry appends a local header
 * with zero CRC and sizes, write feeds the compressor, and the next start_entry or finish ends the
 * entry and patches that header in place. finish then appends the central directory and end
 * records and closes the output. ZipWriter keeps its data in State, whose position counts appended
 * bytes and supplies the offsets the directory stores. Bytes go to a ZipOutput, either memory or a
 * file descriptor. Once output or compression fails, the error sticks and later calls repeat it.
 */
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <system_error>
#include <unordered_set>

#include "core/files.h"
#include "core/text.h"
#include "core/zip.h"
#include "core/zip_format.h"

namespace kiv {

namespace {

using namespace zipfmt;

// Serves both as the size of the compressor's output buffer and as the amount of central directory
// text gathered before finish appends it.
constexpr size_t kBlock = 64 * 1024;
constexpr uint16_t kVersionMadeBy = 0x031E;  // Unix, 3.0
constexpr uint16_t kVersionDeflate = 20;
constexpr uint16_t kVersionZip64 = 45;
// The upper 16 bits of the external attributes hold the Unix mode, here a regular file with
// permissions 0644.
constexpr uint32_t kRegularFile0644 = 0100644u << 16;

// Call it straight after the failing system call, before anything else can change errno.
std::error_code last_os_error() { return {errno, std::system_category()}; }

// Owns the descriptor: close gives it up and reports errors, while the destructor only closes one
// that is still open, without syncing.
class FileOutput : public ZipOutput {
 public:
  explicit FileOutput(int fd) : fd_(fd) {}
  ~FileOutput() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Result<void> append(std::string_view bytes) override {
    // write may take fewer bytes than asked, so the loop drops what was taken and goes on with the
    // rest; an interrupted call is simply repeated.
    while (!bytes.empty()) {
      const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return err(io_error_message(last_os_error()));
      bytes.remove_prefix(static_cast<size_t>(put));
    }
    return {};
  }

  Result<void> overwrite(uint64_t offset, std::string_view bytes) override {
    while (!bytes.empty()) {
      // pwrite leaves the file position alone, so the next append still lands at the end after a
      // header is patched.
      const ssize_t put = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return err(io_error_message(last_os_error()));
      bytes.remove_prefix(static_cast<size_t>(put));
      offset += static_cast<uint64_t>(put);
    }
    return {};
  }

  // A full disk may show only when the data is flushed.
  Result<void> close() override {
    const bool synced = ::fsync(fd_) == 0;
    // Saved now because the ::close below may overwrite errno; a sync error is the one reported
    // even if closing fails too.
    const std::error_code sync_error = synced ? std::error_code() : last_os_error();
    const int fd = fd_;
    // Cleared before closing so that the destructor cannot close the same number again, which by
    // then could belong to another file.
    fd_ = -1;
    if (::close(fd) != 0 && synced) return err(io_error_message(last_os_error()));
    if (!synced) return err(io_error_message(sync_error));
    return {};
  }

 private:
  int fd_;
};

// What the central directory needs to know of an entry; crc, compressed and size grow as data
// passes through.
struct WrittenEntry {
  std::string name;
  uint64_t offset = 0;
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t size = 0;
};

}  // namespace

Result<void> MemoryZipOutput::append(std::string_view more) {
  bytes.append(more);
  return {};
}

Result<void> MemoryZipOutput::overwrite(uint64_t offset, std::string_view more) {
  // Comparing with the room left avoids a sum that could overflow. With 10 bytes held, offset 8
  // and 3 new bytes, 3 > 2 is refused.
  if (offset > bytes.size() || more.size() > bytes.size() - offset)
    return err("overwrite past the end");
  bytes.replace(static_cast<size_t>(offset), more.size(), more);
  return {};
}

Result<std::shared_ptr<ZipOutput>> zip_file_output(const std::string& path) {
  // O_TRUNC empties an existing file, so no old bytes can remain behind a shorter archive.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return err(io_error_message(last_os_error()));
  return std::shared_ptr<ZipOutput>(std::make_shared<FileOutput>(fd));
}

// Takes over fd. Header patches use offsets counted from the writer's first byte, so fd must stand
// at the start of a seekable file and not be in append mode.
std::shared_ptr<ZipOutput> zip_descriptor_output(int fd) {
  return std::make_shared<FileOutput>(fd);
}

// Packs a UTC time into the two 16-bit DOS fields. 2024-03-05 14:30:09 gives date (44 << 9) | (3
// << 5) | 5 and time (14 << 11) | (30 << 5) | 4, so the odd second is lost.
DosDateTime dos_date_time(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto day = floor<days>(when);
  const year_month_day date{day};
  const int year = static_cast<int>(date.year());
  // The year has 7 bits counted from 1980, hence 2107 as the last. Years outside become
  // 1980-01-01, 00:00:00.
  if (year < 1980 || year > 2107) return {static_cast<uint16_t>((1 << 5) | 1), 0};
  const hh_mm_ss time{floor<seconds>(when - day)};
  return {static_cast<uint16_t>(((year - 1980) << 9) | (static_cast<unsigned>(date.month()) << 5) |
                                static_cast<unsigned>(date.day())),
          static_cast<uint16_t>((time.hours().count() << 11) | (time.minutes().count() << 5) |
                                (time.seconds().count() / 2))};
}

struct ZipWriter::State {
  std::shared_ptr<ZipOutput> output;
  DosDateTime stamp;
  ZipWriterLimits limits;
  // Grows only in append; overwrite must not touch it, or later offsets would be wrong.
  uint64_t position = 0;
  std::vector<WrittenEntry> entries;
  std::unordered_set<std::string> names;
  bool entry_open = false;
  bool finished = false;
  // The first failure: the archive is unusable from then on, and every
  // later call says why.
  std::optional<std::string> failed;
  // zlib keeps a pointer back to this struct, so it must not change address. State sits behind a
  // unique_ptr, which lets ZipWriter move while this stays put.
  z_stream z{};
  bool z_ready = false;
  std::string buffer = std::string(kBlock, '\0');

  ~State() {
    if (z_ready) deflateEnd(&z);
  }

  Error fail(std::string message) {
    failed = message;
    return err(std::move(message));
  }

  Result<void> append(std::string_view bytes) {
    if (auto put = output->append(bytes); !put) return fail(put.error());
    position += bytes.size();
    return {};
  }

  // Runs the compressor over `input` and appends what it gives.
  Result<void> deflate_into_archive(std::string_view input, int flush) {
    // The last entry is the open one, so callers push it before any data is compressed.
    WrittenEntry& entry = entries.back();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = static_cast<uInt>(input.size());
    while (true) {
      z.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z.avail_out = static_cast<uInt>(buffer.size());
      const int status = deflate(&z, flush);
      // Z_BUF_ERROR is let through: it only means no progress was possible, as when the previous
      // round filled the buffer exactly and nothing is left.
      if (status == Z_STREAM_ERROR) return fail("Deflate failed");
      const size_t made = buffer.size() - z.avail_out;
      entry.compressed += made;
      // Checked before appending, since noise can come out longer than it went in and pass the
      // limit that write checks for the plain size.
      if (entry.compressed > limits.max_entry_size) return fail(std::string(kZipEntryTooLarge));
      if (made) {
        if (auto put = append(std::string_view(buffer.data(), made)); !put) return put;
      }
      // Without Z_FINISH, spare room in the buffer shows that deflate has no more to give for now;
      // with it, only Z_STREAM_END means the stream is complete.
      if (flush == Z_FINISH ? status == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0))
        return {};
    }
  }

  // Flushes the compressor and fills in the local header's CRC and sizes.
  Result<void> end_entry() {
    entry_open = false;
    if (auto flushed = deflate_into_archive({}, Z_FINISH); !flushed) return flushed;
    const WrittenEntry& entry = entries.back();
    std::string fields;
    put32(fields, entry.crc);
    put32(fields, static_cast<uint32_t>(entry.compressed));
    put32(fields, static_cast<uint32_t>(entry.size));
    // The CRC field starts at byte 14 of the local header: a 4-byte signature and five 2-byte
    // fields come before it. The two sizes follow directly.
    if (auto put = output->overwrite(entry.offset + 14, fields); !put) return fail(put.error());
    return {};
  }

  std::string central_record(const WrittenEntry& entry) const {
    const bool far = entry.offset >= limits.zip64_offset;
    std::string out;
    put32(out, kCentralHeaderSig);
    put16(out, kVersionMadeBy);
    put16(out, far ? kVersionZip64 : kVersionDeflate);
    put16(out, kFlagUtf8);
    put16(out, static_cast<uint16_t>(ZipMethod::Deflate));
    put16(out, stamp.time);
    put16(out, stamp.date);
    put32(out, entry.crc);
    put32(out, static_cast<uint32_t>(entry.compressed));
    put32(out, static_cast<uint32_t>(entry.size));
    put16(out, static_cast<uint16_t>(entry.name.size()));
    // The extra field takes 2 bytes of id, 2 of length and 8 of offset, together 12.
    put16(out, far ? 12 : 0);
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, kRegularFile0644);
    // Only an offset can outgrow its field: sizes are held to 32 bits.
    put32(out, far ? k32Max : static_cast<uint32_t>(entry.offset));
    out += entry.name;
    if (far) {
      put16(out, kZip64ExtraId);
      put16(out, 8);
      put64(out, entry.offset);
    }
    return out;
  }

  Result<void> write_end_records(uint64_t directory_offset) {
    // Right only while nothing has been appended after the directory, so this comes first.
    const uint64_t directory_size = position - directory_offset;
    const uint64_t count = entries.size();
    const bool many = count >= limits.zip64_entries;
    const bool far = directory_offset >= limits.zip64_offset;
    const bool large = directory_size >= limits.zip64_offset;
    std::string out;
    if (many || far || large) {
      const uint64_t zip64_end_offset = position;
      put32(out, kZip64EndSig);
      // The size field leaves out the signature and itself, 4 + 8 = 12 bytes.
      put64(out, kZip64EndSize - 12);
      put16(out, kVersionMadeBy);
      put16(out, kVersionZip64);
      put32(out, 0);
      put32(out, 0);
      put64(out, count);
      put64(out, count);
      put64(out, directory_size);
      put64(out, directory_offset);
      put32(out, kZip64LocatorSig);
      put32(out, 0);
      put64(out, zip64_end_offset);
      put32(out, 1);
    }
    // All ones in a field of the classic end record send the reader to the ZIP64 record for the
    // real value.
    const uint16_t count16 = many || count > k16Max ? k16Max : static_cast<uint16_t>(count);
    put32(out, kEndSig);
    put16(out, 0);
    put16(out, 0);
    put16(out, count16);
    put16(out, count16);
    put32(out, large || directory_size > k32Max ? k32Max : static_cast<uint32_t>(directory_size));
    put32(out, far || directory_offset > k32Max ? k32Max : static_cast<uint32_t>(directory_offset));
    put16(out, 0);  // comment
    return append(out);
  }
};

ZipWriter::ZipWriter(std::shared_ptr<ZipOutput> output,
                     std::chrono::system_clock::time_point modified, ZipWriterLimits limits)
    : state_(std::make_unique<State>()) {
  state_->output = std::move(output);
  state_->stamp = dos_date_time(modified);
  state_->limits = limits;
}

ZipWriter::~ZipWriter() = default;
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;

// An open entry is ended before the name is checked, so a refused name still closes the previous
// entry. Such a refusal does not fail the archive, and another name may be tried.
Result<void> ZipWriter::start_entry(std::string_view name) {
  State& s = *state_;
  if (s.failed) return err(*s.failed);
  if (s.finished) return err("the archive is already finished");
  if (s.entry_open) {
    if (auto ended = s.end_entry(); !ended) return ended;
  }
  if (!is_valid_utf8(name)) return err("entry name is not valid UTF-8");
  if (name.size() > k16Max) return err("entry name is longer than 65535 bytes");
  if (!s.names.emplace(name).second) return err("duplicate entry name: " + std::string(name));

  if (!s.z_ready) {
    if (deflateInit2(&s.z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK)
      return s.fail("out of memory for Deflate");
    s.z_ready = true;
  } else {
    // Reuses the memory of the first entry's compressor but starts an independent stream.
    deflateReset(&s.z);
  }
  // The offset is taken before the header is appended, so it points at the header's signature.
  s.entries.push_back({std::string(name), s.position, 0, 0, 0});
  s.entry_open = true;

  // CRC and sizes stay zero until the entry ends (end_entry fills them in).
  std::string header;
  put32(header, kLocalHeaderSig);
  put16(header, kVersionDeflate);
  put16(header, kFlagUtf8);
  put16(header, static_cast<uint16_t>(ZipMethod::Deflate));
  put16(header, s.stamp.time);
  put16(header, s.stamp.date);
  put32(header, 0);
  put32(header, 0);
  put32(header, 0);
  put16(header, static_cast<uint16_t>(name.size()));
  put16(header, 0);
  header += name;
  return s.append(header);
}

Result<void> ZipWriter::write(std::string_view bytes) {
  State& s = *state_;
  if (s.failed) return err(*s.failed);
  if (!s.entry_open) return err("no entry is started");
  WrittenEntry& entry = s.entries.back();
  // size never exceeds the limit, so the subtraction cannot wrap. With a limit of 100 and 60 bytes
  // in, 40 more pass and 41 fail.
  if (bytes.size() > s.limits.max_entry_size - entry.size)
    return s.fail(std::string(kZipEntryTooLarge));
  entry.size += bytes.size();
  // The compressor and the CRC take at most 4 GiB - 1 per call.
  while (!bytes.empty()) {
    const std::string_view piece = bytes.substr(0, size_t(1) << 30);
    entry.crc = static_cast<uint32_t>(::crc32(
        entry.crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size())));
    if (auto put = s.deflate_into_archive(piece, Z_NO_FLUSH); !put) return put;
    bytes.remove_prefix(piece.size());
  }
  return {};
}

Result<void> ZipWriter::finish() {
  State& s = *state_;
  if (s.failed) return err(*s.failed);
  if (s.finished) return err("the archive is already finished");
  if (s.entry_open) {
    if (auto ended = s.end_entry(); !ended) return ended;
  }
  // Set before the directory is written, so no entry can be added behind it.
  s.finished = true;
  const uint64_t directory_offset = s.position;
  std::string directory;
  for (const auto& entry : s.entries) {
    directory += s.central_record(entry);
    // Appending in blocks keeps memory small when there are very many entries.
    if (directory.size() >= kBlock) {
      if (auto put = s.append(directory); !put) return put;
      directory.clear();
    }
  }
  if (auto put = s.append(directory); !put) return put;
  if (auto ended = s.write_end_records(directory_offset); !ended) return ended;
  if (auto closed = s.output->close(); !closed) return s.fail(closed.error());
  return {};
}

}  // namespace kiv
