#pragma once
// Small text rules shared by the stores and tools.

#include <string>
#include <string_view>

namespace kiv {

// Without the blanks (space, tab, line breaks, form feed) at both ends.
inline std::string trim_blanks(std::string_view s) {
  const auto begin = s.find_first_not_of(" \t\r\n\f\v");
  if (begin == std::string_view::npos) return "";
  return std::string(s.substr(begin, s.find_last_not_of(" \t\r\n\f\v") - begin + 1));
}

// ASCII letters lower-cased, every other byte unchanged.
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace kiv
