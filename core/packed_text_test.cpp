// The packed text gives back exactly what was appended, read whole or piece
// by piece in any order, across piece boundaries, for texts that pack well
// and for bytes that do not pack at all.

#include "core/packed_text.h"

#include <gtest/gtest.h>

#include <random>

namespace kiv {
namespace {

// A word list's JSON, which packs well, of about `bytes` bytes.
std::string words_json(size_t bytes) {
  std::string text = "[";
  for (int i = 0; text.size() < bytes; ++i)
    text += (i ? "," : "") + std::string(R"({"word":"w)") + std::to_string(i % 977) +
            R"(","start":)" + std::to_string(i / 2) + "}";
  text.resize(bytes);
  return text;
}

std::string random_bytes(size_t bytes) {
  std::mt19937 random(7);
  std::string text(bytes, '\0');
  for (auto& c : text) c = static_cast<char>(random());
  return text;
}

// The pieces read back from the last to the first, as a rewound body is.
std::string read_backwards(PackedText& text) {
  std::vector<std::string> pieces(text.count());
  for (size_t i = pieces.size(); i-- > 0;) {
    auto bytes = text.bytes(i);
    EXPECT_TRUE(bytes.ok()) << bytes.error();
    if (!bytes) return {};
    EXPECT_EQ(bytes->size(), text.size_of(i)) << "piece " << i;
    pieces[i] = std::string(*bytes);
  }
  std::string joined;
  for (const auto& piece : pieces) joined += piece;
  return joined;
}

TEST(PackedText, GivesBackWhatWasAppendedWholeAndPieceByPiece) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<size_t> appends;  // the sizes it is appended in, the rest at the end
    bool sealed;
  };
  const size_t piece = kPackedPieceBytes;
  const std::vector<Case> cases = {
      {"empty", "", {}, true},
      {"one byte, open", "x", {}, false},
      {"one byte short of a piece", words_json(piece - 1), {}, true},
      {"a piece", words_json(piece), {}, false},
      {"a byte past a piece, open", words_json(piece + 1), {}, false},
      {"in appends across the boundaries",
       words_json(3 * piece + 5),
       {1, piece - 2, 2, piece, 0, piece + 7},
       true},
      {"bytes that do not pack", random_bytes(2 * piece + 3), {piece + 1}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PackedText text;
    std::string_view rest = c.text;
    for (size_t size : c.appends) {
      text.append(rest.substr(0, size));
      rest.remove_prefix(std::min(size, rest.size()));
    }
    text.append(rest);
    if (c.sealed) text.seal();
    EXPECT_EQ(text.size(), c.text.size());
    EXPECT_EQ(text.text().value(), c.text);
    EXPECT_EQ(read_backwards(text), c.text);
    uint64_t sizes = 0;
    for (size_t i = 0; i < text.count(); ++i) {
      EXPECT_LE(text.size_of(i), piece);
      sizes += text.size_of(i);
    }
    EXPECT_EQ(sizes, c.text.size());
  }
}

TEST(PackedText, HoldsAWordListInAFractionOfItsSize) {
  const std::string words = words_json(5 * kPackedPieceBytes + 123);
  PackedText text;
  text.append(words);
  text.seal();
  EXPECT_LT(text.held_bytes(), words.size() / 4);
  // Bytes that do not pack are held as they are, not grown.
  const std::string noise = random_bytes(kPackedPieceBytes + 9);
  PackedText raw;
  raw.append(noise);
  raw.seal();
  EXPECT_EQ(raw.held_bytes(), noise.size());
}

TEST(PackedText, TakesAnotherTextsPiecesAfterItsOwn) {
  const std::string head = "{\"list\":[", middle = words_json(2 * kPackedPieceBytes + 11),
                    tail = "]}";
  PackedText rows;
  rows.append(middle);
  PackedText body;
  body.append(head);
  body.append(std::move(rows));
  body.append(tail);
  body.seal();
  EXPECT_EQ(rows.size(), 0u);
  EXPECT_EQ(rows.count(), 0u);
  EXPECT_EQ(body.size(), head.size() + middle.size() + tail.size());
  EXPECT_EQ(read_backwards(body), head + middle + tail);
  EXPECT_EQ(body.text().value(), head + middle + tail);
}

}  // namespace
}  // namespace kiv
