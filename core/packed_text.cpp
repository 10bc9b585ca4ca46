#include "core/packed_text.h"

#include <zstd.h>

#include <algorithm>

namespace kiv {

namespace {

// The fastest of the ordinary levels: packing runs on the request's path,
// and beside this one the higher levels buy little on JSON.
constexpr int kPackingLevel = 1;

}  // namespace

struct PackedText::Contexts {
  ZSTD_CCtx* packing = nullptr;
  std::unique_ptr<char[]> packed;  // room for one piece packed at its worst
  ZSTD_DCtx* unpacking = nullptr;

  ~Contexts() {
    ZSTD_freeCCtx(packing);
    ZSTD_freeDCtx(unpacking);
  }
};

PackedText::PackedText() = default;
PackedText::~PackedText() = default;
PackedText::PackedText(PackedText&&) noexcept = default;
PackedText& PackedText::operator=(PackedText&&) noexcept = default;

PackedText::Piece PackedText::pack(std::string_view text) {
  if (!contexts_) contexts_ = std::make_unique<Contexts>();
  Contexts& c = *contexts_;
  const size_t room = ZSTD_compressBound(kPackedPieceBytes);
  if (!c.packing) {
    c.packing = ZSTD_createCCtx();
    c.packed = std::make_unique<char[]>(room);
  }
  // A piece that cannot be packed, or packs to no gain, is kept as it is.
  if (c.packing) {
    const size_t packed =
        ZSTD_compressCCtx(c.packing, c.packed.get(), room, text.data(), text.size(), kPackingLevel);
    if (!ZSTD_isError(packed) && packed < text.size())
      return {std::string(c.packed.get(), packed), text.size(), true};
  }
  return {std::string(text), text.size(), false};
}

void PackedText::append(std::string_view text) {
  size_ += text.size();
  while (!text.empty()) {
    if (open_.capacity() < kPackedPieceBytes) open_.reserve(kPackedPieceBytes);
    const size_t taken = std::min(text.size(), kPackedPieceBytes - open_.size());
    open_.append(text.data(), taken);
    text.remove_prefix(taken);
    if (open_.size() == kPackedPieceBytes) {
      pieces_.push_back(pack(open_));
      open_.clear();  // its room is kept for the next piece
    }
  }
}

void PackedText::append(PackedText&& other) {
  seal();
  other.seal();
  pieces_.reserve(pieces_.size() + other.pieces_.size());
  for (auto& piece : other.pieces_) pieces_.push_back(std::move(piece));
  size_ += other.size_;
  other.pieces_.clear();
  other.size_ = 0;
  other.unpacked_piece_ = SIZE_MAX;
}

void PackedText::seal() {
  if (!open_.empty()) pieces_.push_back(pack(open_));
  // What waits to be sent is the packed pieces alone: the piece's room and
  // the packing context are made again if more is appended.
  open_ = std::string();
  if (contexts_) {
    ZSTD_freeCCtx(contexts_->packing);
    contexts_->packing = nullptr;
    contexts_->packed.reset();
  }
}

uint64_t PackedText::held_bytes() const {
  uint64_t bytes = open_.size();
  for (const auto& piece : pieces_) bytes += piece.stored.size();
  return bytes;
}

Result<std::string> PackedText::text() const {
  std::string out;
  out.reserve(size_);
  for (const auto& piece : pieces_) {
    if (!piece.packed) {
      out += piece.stored;
      continue;
    }
    const size_t at = out.size();
    out.resize(at + piece.size);
    const size_t got =
        ZSTD_decompress(out.data() + at, piece.size, piece.stored.data(), piece.stored.size());
    if (ZSTD_isError(got) || got != piece.size)
      return err("a piece of a packed text could not be unpacked");
  }
  out += open_;
  return out;
}

size_t PackedText::count() const { return pieces_.size() + (open_.empty() ? 0 : 1); }

uint64_t PackedText::size_of(size_t piece) const {
  return piece < pieces_.size() ? pieces_[piece].size : open_.size();
}

Result<std::string_view> PackedText::bytes(size_t index) {
  if (index >= pieces_.size()) return std::string_view(open_);
  const Piece& piece = pieces_[index];
  if (!piece.packed) return std::string_view(piece.stored);
  if (!contexts_) contexts_ = std::make_unique<Contexts>();
  Contexts& c = *contexts_;
  if (!c.unpacking) c.unpacking = ZSTD_createDCtx();
  if (!c.unpacking) return err("a piece of a packed text could not be unpacked: out of memory");
  // One piece's room, kept from piece to piece.
  if (unpacked_.size() < piece.size) unpacked_.resize(kPackedPieceBytes);
  if (unpacked_piece_ != index) {
    unpacked_piece_ = SIZE_MAX;
    const size_t got = ZSTD_decompressDCtx(c.unpacking, unpacked_.data(), piece.size,
                                           piece.stored.data(), piece.stored.size());
    if (ZSTD_isError(got) || got != piece.size)
      return err(std::string("a piece of a packed text could not be unpacked: ") +
                 (ZSTD_isError(got) ? ZSTD_getErrorName(got) : "its size differs"));
    unpacked_piece_ = index;
  }
  return std::string_view(unpacked_.data(), piece.size);
}

}  // namespace kiv
