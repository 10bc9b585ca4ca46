#pragma once
// A long text held packed: appended to at its end and kept as pieces of at
// most `kPackedPieceBytes`, each compressed (zstd at its fastest level) as
// soon as it is full, and unpacked one at a time when it is read, as an HTTP
// body goes out. A library's JSON packs to a fraction of its size, so a
// request body of hundreds of megabytes costs that fraction while it waits
// to be sent, for a few milliseconds of packing per megabyte.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.h"
#include "core/result.h"

namespace kiv {

inline constexpr size_t kPackedPieceBytes = size_t(1) << 20;

class PackedText final : public BodyPieces {
 public:
  PackedText();
  ~PackedText() override;
  PackedText(PackedText&&) noexcept;
  PackedText& operator=(PackedText&&) noexcept;

  // Appends at the end, packing each piece as it fills.
  void append(std::string_view text);
  // Appends `other`'s pieces as they are, after this text's last piece,
  // which is packed first; `other` is left empty.
  void append(PackedText&& other);
  // Packs the piece being filled, so that what comes next starts a piece.
  void seal();

  uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The bytes the text takes as it is held, packed pieces and the one being filled.
  uint64_t held_bytes() const;
  // The whole text, joined.
  Result<std::string> text() const;

  size_t count() const override;
  uint64_t size_of(size_t piece) const override;
  // The piece unpacked into a buffer of this text's, valid until the next call.
  Result<std::string_view> bytes(size_t piece) override;

 private:
  struct Piece {
    std::string stored;  // packed, or the text itself where packing gained nothing
    size_t size = 0;
    bool packed = false;
  };
  struct Contexts;

  Piece pack(std::string_view text);

  std::vector<Piece> pieces_;
  std::string open_;  // the piece being filled
  uint64_t size_ = 0;
  std::unique_ptr<Contexts> contexts_;  // made at the first packing or unpacking
  std::string unpacked_;
  size_t unpacked_piece_ = SIZE_MAX;
};

}  // namespace kiv
