/*
 * Opens a ZIP archive from its end and streams entries by name. ZipReader::open locates the end
 * records, walks the central directory through a RangeReader and assigns each entry the region it
 * may read. ZipReader::read then checks the local header against that region and pumps blocks from
 * the ZipSource through a Decoder into the caller's sink, counting and checksumming as it goes;
 * read_bytes and read_text build on it. Reading changes nothing in the reader, since every call
 * has its own decoder and buffers.
 */
#include <bzlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <numeric>

#include "core/files.h"
#include "core/text.h"
#include "core/zip.h"
#include "core/zip_format.h"

namespace kiv {

namespace {

using namespace zipfmt;

// The size of both buffers in ZipReader::read, hence the largest block a sink sees, and the usual
// refill of RangeReader.
constexpr size_t kBlock = 64 * 1024;

Error invalid(std::string_view what) {
  return err(std::string(kZipInvalidPrefix) + std::string(what));
}
Error multi_disk() {
  return err("unsupported Zip archive: Support for multi-disk files is not implemented");
}

// Owns the descriptor and closes it when destroyed. pread takes its own offset, so parallel reads
// do not disturb a shared file position.
class FileSource : public ZipSource {
 public:
  FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  uint64_t size() const override { return size_; }
  Result<void> read_at(uint64_t offset, char* into, size_t length) const override {
    // pread may deliver less than asked, so the loop goes on until the whole length is there.
    while (length > 0) {
      const ssize_t got = ::pread(fd_, into, length, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return err(os_error_text(errno));
      // The file shrank since it was opened.
      if (got == 0) return err("unexpected end of file");
      into += got;
      offset += static_cast<uint64_t>(got);
      length -= static_cast<size_t>(got);
    }
    return {};
  }

 private:
  int fd_;
  uint64_t size_;
};

class BytesSource : public ZipSource {
 public:
  explicit BytesSource(std::string bytes) : bytes_(std::move(bytes)) {}
  uint64_t size() const override { return bytes_.size(); }
  Result<void> read_at(uint64_t offset, char* into, size_t length) const override {
    // Subtracting after the first test avoids offset + length, which could wrap around and pass.
    if (offset > bytes_.size() || length > bytes_.size() - offset)
      return err("unexpected end of file");
    std::memcpy(into, bytes_.data() + offset, length);
    return {};
  }

 private:
  std::string bytes_;
};

// Reads a stretch of the source front to back through a buffer, so that the
// central directory costs a few reads however many entries it lists, and
// memory grows with what it holds rather than with what it claims.
class RangeReader {
 public:
  // Keeps a reference, so the source must outlive the reader. `begin` must not exceed `end`, or
  // end_ - pos_ would wrap; the bounds check in read_end_records ensures this for the central
  // directory.
  RangeReader(const ZipSource& source, uint64_t begin, uint64_t end)
      : source_(source), pos_(begin), end_(end) {}

  // The next `n` bytes, valid until the next call; an error when the range
  // ends first.
  Result<const char*> next(size_t n) {
    if (n > end_ - pos_) return invalid("Invalid Central Directory header");
    // A refill starts again at pos_, so an unread tail is fetched a second time instead of being
    // moved. With 65530 of 65536 bytes used, a 46-byte request reads afresh from byte 65530 of
    // that stretch.
    if (n > buffer_.size() - used_) {
      // Never less than `n`, as the check above showed that the range still holds it. `n` can
      // exceed kBlock: name, extra block and comment together reach 196605 bytes.
      const uint64_t want = std::min<uint64_t>(end_ - pos_, std::max(n, kBlock));
      buffer_.resize(static_cast<size_t>(want));
      if (auto read = source_.read_at(pos_, buffer_.data(), buffer_.size()); !read)
        return Error{read.error()};
      used_ = 0;
    }
    const char* at = buffer_.data() + used_;
    used_ += n;
    pos_ += n;
    return at;
  }

 private:
  const ZipSource& source_;
  // The source offset of the next byte to hand out, not of the next byte to load.
  uint64_t pos_;
  uint64_t end_;
  std::string buffer_;
  size_t used_ = 0;
};

// Code page 437, the names' encoding when flag bit 11 is clear: the upper
// half (the lower half is ASCII).
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

std::string from_cp437(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (unsigned char c : raw) {
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    // Two or three UTF-8 bytes cover the whole table. Byte 0x80 is U+00C7 and gives C3 87; byte
    // 0xB0 is U+2591 and gives E2 96 91.
    const char16_t u = kCp437High[c - 0x80];
    if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
  return out;
}

uint32_t crc_of(std::string_view bytes) {
  return static_cast<uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// The fields of one central-directory record's extra block that change how
// the entry is read: its ZIP64 values and Info-ZIP's UTF-8 name.
Result<void> read_extra(std::string_view extra, std::string_view raw_name, ZipEntry& entry,
                        uint32_t size32, uint32_t compressed32, uint32_t offset32, uint16_t disk16,
                        std::string* unicode_name) {
  size_t i = 0;
  // Each block is a 2-byte id, a 2-byte length and a body; fewer than four bytes at the end are
  // ignored.
  while (i + 4 <= extra.size()) {
    const uint16_t id = get16(extra.data() + i);
    const uint16_t length = get16(extra.data() + i + 2);
    if (length > extra.size() - i - 4)
      break;  // a torn block ends the list, as other readers take it
    std::string_view body = extra.substr(i + 4, length);
    if (id == kZip64ExtraId) {
      // Only the fields whose 32-bit (or 16-bit) value is saturated are
      // there, in this order.
      size_t at = 0;
      // Takes the next eight bytes of the body and moves `at` on, so the calls below must keep the
      // order of the fields.
      auto take64 = [&](uint64_t& into) -> bool {
        if (body.size() - at < 8) return false;
        into = get64(body.data() + at);
        at += 8;
        return true;
      };
      // If the size and the offset are saturated but the compressed size is not, the size is at
      // byte 0 and the offset at byte 8. Without a ZIP64 block the 32-bit values stay in the
      // entry.
      if (size32 == k32Max && !take64(entry.size)) return invalid("Invalid ZIP64 extra field");
      if (compressed32 == k32Max && !take64(entry.compressed_size))
        return invalid("Invalid ZIP64 extra field");
      if (offset32 == k32Max && !take64(entry.local_header_offset))
        return invalid("Invalid ZIP64 extra field");
      // The disk number only has to be present; its value is not read.
      if (disk16 == k16Max && body.size() - at < 4) return invalid("Invalid ZIP64 extra field");
    } else if (id == kUnicodePathExtraId && body.size() >= 5 && body[0] == 1 &&
               get32(body.data() + 1) == crc_of(raw_name) && is_valid_utf8(body.substr(5))) {
      *unicode_name = std::string(body.substr(5));
    }
    i += 4 + length;
  }
  return {};
}

// One central-directory record; the reader stands at its signature.
Result<ZipEntry> read_central_record(RangeReader& reader) {
  auto fixed = reader.next(kCentralHeaderSize);
  if (!fixed) return Error{fixed.error()};
  const char* p = *fixed;
  if (get32(p) != kCentralHeaderSig) return invalid("Invalid Central Directory header");
  ZipEntry entry;
  entry.flags = get16(p + 8);
  entry.method = get16(p + 10);
  entry.dos_time = get16(p + 12);
  entry.dos_date = get16(p + 14);
  entry.crc32 = get32(p + 16);
  // The raw 32-bit values are kept apart from the entry because read_extra decides by them which
  // fields the ZIP64 block replaces.
  const uint32_t compressed32 = get32(p + 20);
  const uint32_t size32 = get32(p + 24);
  const uint16_t name_length = get16(p + 28);
  const uint16_t extra_length = get16(p + 30);
  const uint16_t comment_length = get16(p + 32);
  const uint16_t disk16 = get16(p + 34);
  const uint32_t offset32 = get32(p + 42);
  entry.compressed_size = compressed32;
  entry.size = size32;
  entry.local_header_offset = offset32;
  entry.raw_name_length = name_length;

  // May refill the buffer and so invalidate `p`, which is why every fixed field is copied out
  // first. The comment is taken along although nothing uses it, to leave the reader at the next
  // record.
  auto variable = reader.next(size_t(name_length) + extra_length + comment_length);
  if (!variable) return Error{variable.error()};
  const std::string_view raw_name(*variable, name_length);
  const std::string_view extra(*variable + name_length, extra_length);
  // Filled only by a version 1 field whose CRC-32 matches the stored name and whose text is UTF-8.
  // A field left over from an earlier name fails the CRC and is ignored.
  std::string unicode_name;
  if (auto read =
          read_extra(extra, raw_name, entry, size32, compressed32, offset32, disk16, &unicode_name);
      !read)
    return Error{read.error()};

  // The flag outranks the Unicode path field. Since bad bytes become U+FFFD, two different stored
  // names can turn equal here and then count as duplicates in ZipReader::open.
  if (entry.flags & kFlagUtf8)
    entry.name = utf8_lossy(raw_name);
  else if (!unicode_name.empty())
    entry.name = std::move(unicode_name);
  else
    entry.name = from_cp437(raw_name);
  return entry;
}

// The smallest stretch an entry takes: its local header with the name the
// central directory gives, and its compressed data. Overflow-safe.
bool fits(uint64_t offset, uint64_t length, uint64_t limit) {
  // With offset 10 and limit 100, a length of UINT64_MAX is compared with 90 and refused, where
  // the plain sum would wrap to 9 and pass.
  return offset <= limit && length <= limit - offset;
}

// The local header may have another name length and an extra field of its own, so this is only a
// lower bound and ZipReader::read checks again. A sum that would overflow becomes UINT64_MAX,
// which no region can hold.
uint64_t least_extent(const ZipEntry& e) {
  const uint64_t header = kLocalHeaderSize + e.raw_name_length;
  return e.compressed_size > UINT64_MAX - header ? UINT64_MAX : header + e.compressed_size;
}

// Decompressors behind one call: consume from `in`, put at most
// `capacity` bytes into `out`, and say when the compressed stream is
// complete. `last` tells that `in` holds the entry's final bytes.
class Decoder {
 public:
  virtual ~Decoder() = default;
  // Removes what it consumed from the front of `in` and returns the number of bytes put out. Some
  // decoders set `ended` only when the stream is complete and otherwise leave it alone, so the
  // caller must start with false. Zero bytes without an end is a legal answer; the caller decides
  // whether that is a stall.
  virtual Result<size_t> run(std::string_view& in, bool last, char* out, size_t capacity,
                             bool& ended) = 0;
};

class StoredDecoder : public Decoder {
 public:
  Result<size_t> run(std::string_view& in, bool last, char* out, size_t capacity,
                     bool& ended) override {
    const size_t n = std::min(in.size(), capacity);
    if (n > 0) std::memcpy(out, in.data(), n);  // an empty view may hold no pointer at all
    in.remove_prefix(n);
    // An entry of no bytes ends on the first call, since `in` is empty and `last` is already true.
    ended = last && in.empty();
    return n;
  }
};

class DeflateDecoder : public Decoder {
 public:
  // Negative window bits select raw Deflate, because ZIP stores the stream without a zlib header
  // or trailer.
  DeflateDecoder() { ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK; }
  ~DeflateDecoder() override {
    if (ok_) inflateEnd(&z_);
  }
  Result<size_t> run(std::string_view& in, bool, char* out, size_t capacity, bool& ended) override {
    if (!ok_) return err("out of memory for Deflate");
    // zlib declares its input pointer without const, hence the cast. Both pointers are set anew
    // for each call, while the window and the decoding state stay in `z_`.
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    z_.next_out = reinterpret_cast<Bytef*>(out);
    z_.avail_out = static_cast<uInt>(capacity);
    const int status = inflate(&z_, Z_NO_FLUSH);
    in.remove_prefix(in.size() - z_.avail_in);
    // Z_BUF_ERROR only says that no progress was possible with this input and room, so it is
    // passed on as zero bytes for the caller's stall check. Other statuses, a request for a preset
    // dictionary included, are errors.
    if (status == Z_STREAM_END)
      ended = true;
    else if (status != Z_OK && status != Z_BUF_ERROR)
      return invalid(std::string("Corrupt Deflate data: ") +
                     (z_.msg ? z_.msg : "error " + std::to_string(status)));
    return capacity - z_.avail_out;
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

class Bzip2Decoder : public Decoder {
 public:
  Bzip2Decoder() { ok_ = BZ2_bzDecompressInit(&bz_, 0, 0) == BZ_OK; }
  ~Bzip2Decoder() override {
    if (ok_) BZ2_bzDecompressEnd(&bz_);
  }
  Result<size_t> run(std::string_view& in, bool, char* out, size_t capacity, bool& ended) override {
    if (!ok_) return err("out of memory for bzip2");
    bz_.next_in = const_cast<char*>(in.data());
    bz_.avail_in = static_cast<unsigned>(in.size());
    bz_.next_out = out;
    bz_.avail_out = static_cast<unsigned>(capacity);
    // Running out of input or output room also gives BZ_OK, so a truncated stream shows up in the
    // caller's stall check and not here.
    const int status = BZ2_bzDecompress(&bz_);
    in.remove_prefix(in.size() - bz_.avail_in);
    if (status == BZ_STREAM_END)
      ended = true;
    else if (status != BZ_OK)
      return invalid("Corrupt bzip2 data: error " + std::to_string(status));
    return capacity - bz_.avail_out;
  }

 private:
  bz_stream bz_{};
  bool ok_ = false;
};

// An entry may hold several frames; it is complete when its bytes end at
// the end of one.
class ZstdDecoder : public Decoder {
 public:
  ZstdDecoder() : z_(ZSTD_createDCtx()) {}
  ~ZstdDecoder() override { ZSTD_freeDCtx(z_); }
  Result<size_t> run(std::string_view& in, bool last, char* out, size_t capacity,
                     bool& ended) override {
    if (!z_) return err("out of memory for zstd");
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    ZSTD_outBuffer output{out, capacity, 0};
    // Empty input still reaches the library while a frame is open, as it may hold output that did
    // not fit before. Between frames the call is left out, because it would begin waiting for
    // another frame and clear frame_done_.
    if (!in.empty() || !frame_done_) {
      const size_t status = ZSTD_decompressStream(z_, &output, &input);
      if (ZSTD_isError(status))
        return invalid(std::string("Corrupt zstd data: ") + ZSTD_getErrorName(status));
      // Zero means that the frame is decoded and all its output handed over; other values are
      // hints for the next input size.
      frame_done_ = status == 0;
    }
    in.remove_prefix(input.pos);
    // Bytes left after a finished frame belong to another frame, so the end needs both a finished
    // frame and no more input.
    ended = frame_done_ && last && in.empty();
    return output.pos;
  }

 private:
  ZSTD_DCtx* z_;
  bool frame_done_ = false;
};

// Numbers outside the enum fall through to null, which ZipReader::find uses as its test for an
// unsupported method.
std::unique_ptr<Decoder> decoder_for(uint16_t method) {
  switch (static_cast<ZipMethod>(method)) {
    case ZipMethod::Stored: return std::make_unique<StoredDecoder>();
    case ZipMethod::Deflate: return std::make_unique<DeflateDecoder>();
    case ZipMethod::Bzip2: return std::make_unique<Bzip2Decoder>();
    case ZipMethod::Zstd: return std::make_unique<ZstdDecoder>();
  }
  return nullptr;
}

// Comes from the plain end record, or entirely from the ZIP64 record when a locator points to one.
struct EndRecords {
  uint64_t entries = 0;
  uint64_t directory_size = 0;
  uint64_t directory_offset = 0;
  uint64_t directory_limit = 0;  // where the central directory must end
};

// Finds the end record within the last 64 KiB and a bit, and the ZIP64
// records it points to.
Result<EndRecords> read_end_records(const ZipSource& source) {
  const uint64_t size = source.size();
  if (size < kEndSize) return invalid("Could not find central directory end");
  // The archive comment has a 16-bit length, so the end record starts at most 22 + 65535 = 65557
  // bytes before the end.
  const uint64_t tail_length = std::min<uint64_t>(size, kEndSize + 0xFFFF);
  const uint64_t tail_start = size - tail_length;
  std::string tail(static_cast<size_t>(tail_length), '\0');
  if (auto read = source.read_at(tail_start, tail.data(), tail.size()); !read)
    return Error{read.error()};

  // The last signature whose comment fits in the file.
  std::optional<size_t> found;
  // Starts at the last position with room for a whole record and includes index 0: for a 22-byte
  // file, `i` begins at 1 and the body sees 0.
  for (size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
    if (get32(tail.data() + i) == kEndSig &&
        i + kEndSize + get16(tail.data() + i + 20) <= tail.size()) {
      found = i;
      break;
    }
  }
  if (!found) return invalid("Could not find central directory end");
  const char* end = tail.data() + *found;
  const uint64_t end_offset = tail_start + *found;

  uint64_t disk = get16(end + 4);
  uint64_t directory_disk = get16(end + 6);
  uint64_t disk_entries = get16(end + 8);
  // Offsets count from the first byte of the source; no correction is made for data placed in
  // front of the archive.
  EndRecords records{get16(end + 10), get32(end + 12), get32(end + 16), end_offset};

  // The locator stands directly before the end record. If it is there, the ZIP64 values are used
  // even when the plain fields are not saturated.
  if (end_offset >= kZip64LocatorSize) {
    char locator[kZip64LocatorSize];
    if (auto read = source.read_at(end_offset - kZip64LocatorSize, locator, sizeof locator); !read)
      return Error{read.error()};
    if (get32(locator) == kZip64LocatorSig) {
      // The ZIP64 record must be on disk 0, and the total number of disks may read 0 or 1.
      if (get32(locator + 4) != 0 || get32(locator + 16) > 1) return multi_disk();
      const uint64_t at = get64(locator + 8);
      // The ZIP64 record must end before the locator starts; checking this first keeps the read
      // below inside the source.
      if (!fits(at, kZip64EndSize, end_offset - kZip64LocatorSize))
        return invalid("Invalid ZIP64 end of central directory record");
      char z64[kZip64EndSize];
      if (auto read = source.read_at(at, z64, sizeof z64); !read) return Error{read.error()};
      if (get32(z64) != kZip64EndSig)
        return invalid("Invalid ZIP64 end of central directory record");
      disk = get32(z64 + 16);
      directory_disk = get32(z64 + 20);
      disk_entries = get64(z64 + 24);
      // The limit moves down to the ZIP64 record, as the central directory has to end before it.
      records = {get64(z64 + 32), get64(z64 + 40), get64(z64 + 48), at};
    }
  }
  if (disk != 0 || directory_disk != 0 || disk_entries != records.entries) return multi_disk();
  // A directory record takes at least 46 bytes, so a 460-byte directory can list no more than 10
  // entries. This bounds the loop in ZipReader::open by real data instead of by the claimed count.
  if (!fits(records.directory_offset, records.directory_size, records.directory_limit) ||
      records.entries > records.directory_size / kCentralHeaderSize)
    return invalid("Invalid central directory size or offset");
  return records;
}

}  // namespace

Result<ZipReader> ZipReader::open_file(const std::string& path) {
  // Non-blocking, so that a FIFO cannot hold the open; only a regular file passes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return err(os_error_text(errno));
  struct stat info {};
  // Asks the descriptor rather than the path, so the file examined is the one that was opened.
  if (::fstat(fd, &info) != 0) {
    // Saved because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return err(os_error_text(error));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    if (S_ISDIR(info.st_mode)) return err(os_error_text(EISDIR));
    return err("\"" + path + "\" is not a regular file");
  }
  // The FileSource takes the descriptor over here, so later failures need no close of their own.
  return open(std::make_shared<FileSource>(fd, static_cast<uint64_t>(info.st_size)));
}

Result<ZipReader> ZipReader::open_bytes(std::string bytes) {
  return open(std::make_shared<BytesSource>(std::move(bytes)));
}

Result<ZipReader> ZipReader::open(std::shared_ptr<const ZipSource> source) {
  auto end = read_end_records(*source);
  if (!end) return Error{end.error()};

  ZipReader reader;
  reader.source_ = std::move(source);
  // Goes through reader.source_ because the parameter was moved from just above. The end cannot
  // overflow, since read_end_records checked offset and size together.
  RangeReader directory(*reader.source_, end->directory_offset,
                        end->directory_offset + end->directory_size);
  // The count is the archive's claim: memory grows with the records read.
  reader.entries_.reserve(static_cast<size_t>(std::min<uint64_t>(end->entries, 4096)));
  for (uint64_t i = 0; i < end->entries; ++i) {
    auto entry = read_central_record(directory);
    if (!entry) return Error{entry.error()};
    // Runs before the push_back, so the current size is the index the entry is about to get, and
    // the name is copied before the entry is moved.
    if (!reader.by_name_.emplace(entry->name, reader.entries_.size()).second)
      return invalid("Duplicate entry name");
    reader.entries_.push_back(std::move(*entry));
  }

  // Every entry lies before the central directory and apart from the others;
  // each may then read up to where the next one begins.
  const uint64_t data_end = end->directory_offset;
  reader.data_end_ = data_end;
  // Indexes are sorted in place of the entries, because by_name_ refers to positions in entries_
  // and callers see those in directory order.
  std::vector<size_t> order(reader.entries_.size());
  std::iota(order.begin(), order.end(), size_t(0));
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return reader.entries_[a].local_header_offset < reader.entries_[b].local_header_offset;
  });
  for (size_t k = 0; k < order.size(); ++k) {
    ZipEntry& e = reader.entries_[order[k]];
    if (!fits(e.local_header_offset, least_extent(e), data_end))
      return invalid("Entry offset or size out of bounds");
    e.region_end =
        k + 1 < order.size() ? reader.entries_[order[k + 1]].local_header_offset : data_end;
    // An entry at 0 with a 5-byte name and 100 compressed bytes needs at least 30 + 5 + 100 = 135
    // bytes, so a neighbour at 120 overlaps it. Two entries at one offset fail too, as the first
    // gets an empty region.
    if (!fits(e.local_header_offset, least_extent(e), e.region_end))
      return invalid("Overlapping entries");
  }
  return reader;
}

// The pointer leads into entries_ and is valid only as long as they are.
Result<const ZipEntry*> ZipReader::find(std::string_view name) const {
  auto it = by_name_.find(std::string(name));
  if (it == by_name_.end()) return err(std::string(kZipEntryNotFound));
  const ZipEntry& entry = entries_[it->second];
  // Tested before the method, so an encrypted entry reports the password even when its method is
  // unsupported as well.
  if (entry.encrypted()) return err(std::string(kZipPasswordRequired));
  if (!decoder_for(entry.method)) return err(std::string(kZipMethodNotSupported));
  return &entry;
}

Result<void> ZipReader::read(std::string_view name, const ZipSink& sink) const {
  auto found = find(name);
  if (!found) return Error{found.error()};
  const ZipEntry& e = **found;

  char local[kLocalHeaderSize];
  if (auto read = source_->read_at(e.local_header_offset, local, sizeof local); !read)
    return Error{read.error()};
  if (get32(local) != kLocalHeaderSig) return invalid("Invalid local file header");
  // The name and extra lengths come from the local header, as they may differ from the central
  // directory's. Sizes and CRC come from the central directory, so an entry whose local header
  // leaves them at zero can be read too.
  const uint64_t data_start =
      e.local_header_offset + kLocalHeaderSize + get16(local + 26) + get16(local + 28);
  // Repeats the bounds check of ZipReader::open, now with the real header length. A region that
  // ends at the central directory has no neighbour to overlap, which decides the message.
  if (!fits(data_start, e.compressed_size, e.region_end))
    return invalid(e.region_end == data_end_ ? "Entry offset or size out of bounds"
                                             : "Overlapping entries");

  auto decoder = decoder_for(e.method);
  std::string in_buffer(kBlock, '\0');
  std::string out_buffer(kBlock, '\0');
  // The part of in_buffer not yet decoded. The buffer is refilled only once this is empty, as the
  // refill overwrites it.
  std::string_view pending;
  uint64_t next_in = data_start;
  uint64_t in_left = e.compressed_size;
  uint64_t produced = 0;
  uLong crc = ::crc32(0, nullptr, 0);
  bool ended = false;
  while (!ended) {
    if (pending.empty() && in_left > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, in_left));
      if (auto read = source_->read_at(next_in, in_buffer.data(), n); !read)
        return Error{read.error()};
      next_in += n;
      in_left -= n;
      pending = std::string_view(in_buffer.data(), n);
    }
    // Room for one byte more than the entry has left shows data beyond its
    // declared size without ever holding it.
    const uint64_t left = e.size - produced;
    // With 100 bytes declared and 98 produced, 2 are left and the room is 3, so a third byte
    // reveals the excess. With nothing left there is still room for one byte, which lets the
    // decoder reach the end of its stream.
    const size_t capacity = left >= kBlock ? kBlock : static_cast<size_t>(left) + 1;
    const size_t pending_before = pending.size();
    auto got = decoder->run(pending, in_left == 0, out_buffer.data(), capacity, ended);
    if (!got) return Error{got.error()};
    // Comes before the sink call, so the sink never receives a byte past the declared size. It
    // also keeps `produced` at or below e.size, on which the subtraction above relies.
    if (*got > left) return invalid("Entry data is longer than its declared size");
    if (*got > 0) {
      crc =
          ::crc32(crc, reinterpret_cast<const Bytef*>(out_buffer.data()), static_cast<uInt>(*got));
      produced += *got;
      if (auto taken = sink(std::string_view(out_buffer.data(), *got)); !taken) return taken;
    }
    // A call that consumed and produced nothing would do the same again with the same input, so
    // the loop must fail here or run forever. If no input remains the stream was cut short; if
    // some is left undecoded it is corrupt.
    const bool stalled = *got == 0 && pending.size() == pending_before;
    if (!ended && stalled && (in_left == 0 || !pending.empty()))
      return invalid(in_left == 0 && pending.empty()
                         ? "Entry data ends before its compressed stream"
                         : "Corrupt compressed data");
  }
  if (produced != e.size) return invalid("Entry data is shorter than its declared size");
  // The sum is known only after the last block, when the sink already has all the data.
  if (static_cast<uint32_t>(crc) != e.crc32) return err(std::string(kZipInvalidChecksum));
  return {};
}

Result<std::string> ZipReader::read_bytes(std::string_view name, uint64_t max_size) const {
  auto found = find(name);
  if (!found) return Error{found.error()};
  // Checked before the reserve, so a declared size above the limit allocates nothing.
  // ZipReader::read holds the data to the declared size, and thereby to `max_size`.
  if ((*found)->size > max_size)
    return err("entry \"" + std::string(name) + "\" declares " + std::to_string((*found)->size) +
               " bytes, more than the " + std::to_string(max_size) + " it may have");
  std::string bytes;
  bytes.reserve(static_cast<size_t>((*found)->size));
  // `this->` is needed because the local variable `read` hides the method of that name.
  auto read = this->read(name, [&](std::string_view block) -> Result<void> {
    bytes.append(block);
    return {};
  });
  if (!read) return Error{read.error()};
  return bytes;
}

Result<std::string> ZipReader::read_text(std::string_view name, uint64_t max_size) const {
  auto bytes = read_bytes(name, max_size);
  if (!bytes) return bytes;
  // Checks the whole text at once, since a multi-byte sequence may be split between two blocks.
  if (!is_valid_utf8(*bytes)) return err(std::string(kZipNotUtf8));
  return bytes;
}

}  // namespace kiv
