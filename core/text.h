#pragma once
// Small text rules shared by the stores and tools.

#include <cstddef>
#include <string>
#include <string_view>

namespace kiv {

// Without the blanks (space, tab, line breaks, form feed) at both ends.
inline std::string trim_blanks(std::string_view s) {
  const auto begin = s.find_first_not_of(" \t\r\n\f\v");
  if (begin == std::string_view::npos) return "";
  return std::string(s.substr(begin, s.find_last_not_of(" \t\r\n\f\v") - begin + 1));
}

// Whether a code point is white space in Unicode's sense (U+00A0 and
// U+3000 among it).
bool is_white_space(char32_t c);

// Without white space in Unicode's sense at either end; a byte that is not
// UTF-8 is no white space.
std::string_view trim_white_space(std::string_view text);

// Whether the text is empty or holds only white space in Unicode's sense.
inline bool is_white_space_only(std::string_view s) { return trim_white_space(s).empty(); }

// ASCII letters lower-cased, every other byte unchanged.
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Decodes the UTF-8 sequence that starts at byte `i` into `code_point`;
// returns its length, or 0 when it is not valid UTF-8 (overlong forms,
// surrogates and values past U+10FFFF included).
size_t utf8_sequence(std::string_view s, size_t i, char32_t* code_point);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

// The value of a hexadecimal digit of either case; -1 for any other byte.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

}  // namespace kiv
