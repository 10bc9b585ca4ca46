#pragma once
// Regular expressions over UTF-8 text on PCRE2's interpreter. Every search
// runs under fixed match and depth limits, so one that would backtrack
// without end gives up as if nothing matched; the interpreter keeps its
// backtracking frames on the heap, so no text can exhaust the stack. The JIT
// is not used: it runs on a machine stack of its own and counts its limits
// differently.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiv {

// Searches from one start position give up after this many steps of the
// matcher. The limit restarts at each start position, and a lazy scan takes
// about one step per character, so an element of a few megabytes still matches.
inline constexpr uint32_t kPatternMatchLimit = 10'000'000;
// Nested backtracking points of one search; the expressions here need a few.
inline constexpr uint32_t kPatternDepthLimit = 1'000;

class TextPattern {
 public:
  struct Match {
    std::string_view whole;
    // Group 1 first; none for a group that took no part in the match.
    std::vector<std::optional<std::string_view>> groups;
  };

  // Nullopt when the expression does not compile. Without
  // `dot_matches_line_feed`, "." takes every character but "\n" ("\r" too).
  static std::optional<TextPattern> compile(std::string_view expression,
                                            bool dot_matches_line_feed);

  // The leftmost match; none when there is none, when the text is not UTF-8,
  // or when the search reached its limits.
  std::optional<Match> first_match(std::string_view text) const;
  // The non-overlapping matches from left to right, ending at the first
  // search that finds nothing or gives up.
  std::vector<Match> all_matches(std::string_view text) const;
  // The text with every match replaced by `replacement`, taken literally.
  std::string replace_all(std::string_view text, std::string_view replacement) const;

 private:
  struct Compiled;
  explicit TextPattern(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  // The match at or after `offset`; `checked` when an earlier search of the
  // same text already found it to be UTF-8.
  std::optional<Match> search(std::string_view text, size_t offset, bool checked) const;

  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace kiv
