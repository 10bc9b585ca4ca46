/*
 * Compiles an expression once and holds the result with its match limits in a shared, immutable
 * block, so copies of a pattern refer to the same block. Single and repeated matching both go
 * through one search routine, which returns views into the caller's text; that text must outlive
 * the matches. Replacement walks the list of matches and copies the text between them.
 */
#include "audio/text_pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>

#include "core/text.h"

namespace kiv {

namespace {

// Naming the free function in the type lets unique_ptr default-construct its deleter; a function
// pointer would have to be passed each time.
template <typename T, void (*Free)(T*)>
struct Freed {
  void operator()(T* p) const { Free(p); }
};
using CodePtr = std::unique_ptr<pcre2_code, Freed<pcre2_code, pcre2_code_free>>;
using MatchContextPtr =
    std::unique_ptr<pcre2_match_context, Freed<pcre2_match_context, pcre2_match_context_free>>;
using CompileContextPtr = std::unique_ptr<pcre2_compile_context,
                                          Freed<pcre2_compile_context, pcre2_compile_context_free>>;
using MatchDataPtr =
    std::unique_ptr<pcre2_match_data, Freed<pcre2_match_data, pcre2_match_data_free>>;

// An empty view may hold no pointer at all; PCRE2 wants one.
PCRE2_SPTR units(std::string_view text) {
  return reinterpret_cast<PCRE2_SPTR>(text.empty() ? "" : text.data());
}

}  // namespace

struct TextPattern::Compiled {
  CodePtr code;
  MatchContextPtr limits;
};

std::optional<TextPattern> TextPattern::compile(std::string_view expression,
                                                bool dot_matches_line_feed) {
  CompileContextPtr context(pcre2_compile_context_create(nullptr));
  if (!context) return std::nullopt;
  // Whatever the library was built with, only "\n" ends a line for ".".
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
  // \C could split a character in two and leave the rest of the text misread.
  uint32_t options = PCRE2_UTF | PCRE2_NEVER_BACKSLASH_C;
  if (dot_matches_line_feed) options |= PCRE2_DOTALL;
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  CodePtr code(pcre2_compile(units(expression), expression.size(), options, &error, &error_offset,
                             context.get()));
  if (!code) return std::nullopt;
  MatchContextPtr limits(pcre2_match_context_create(nullptr));
  if (!limits) return std::nullopt;
  pcre2_set_match_limit(limits.get(), kPatternMatchLimit);
  pcre2_set_depth_limit(limits.get(), kPatternDepthLimit);
  auto compiled = std::make_shared<Compiled>();
  compiled->code = std::move(code);
  compiled->limits = std::move(limits);
  return TextPattern(std::move(compiled));
}

std::optional<TextPattern::Match> TextPattern::search(std::string_view text, size_t offset,
                                                      bool checked) const {
  // Sized from the pattern, so there is a pair of offsets for the whole match and for every group.
  // Each call has its own, so searches sharing a pattern do not overwrite each other's offsets.
  MatchDataPtr data(pcre2_match_data_create_from_pattern(compiled_->code.get(), nullptr));
  if (!data) return std::nullopt;
  // The whole text goes in with an offset, not a shortened view, so "^" and lookbehind still see
  // what comes before: "^a" matches once in "aa", not twice.
  const int found =
      pcre2_match(compiled_->code.get(), units(text), text.size(), offset,
                  checked ? PCRE2_NO_UTF_CHECK : 0, data.get(), compiled_->limits.get());
  // No match, a limit reached, or text that is not UTF-8.
  if (found <= 0) return std::nullopt;
  const PCRE2_SIZE* spans = pcre2_get_ovector_pointer(data.get());
  const auto span = [&](int i) -> std::optional<std::string_view> {
    if (spans[2 * i] == PCRE2_UNSET) return std::nullopt;
    return text.substr(spans[2 * i], spans[2 * i + 1] - spans[2 * i]);
  };
  Match match{*span(0), {}};
  // Runs over the pattern's groups, not up to `found`, which stops at the highest group that
  // matched. For "(a)|(b)" on "b" this gives an unset group 1 and then "b", so positions stay
  // fixed.
  for (uint32_t i = 1; i < pcre2_get_ovector_count(data.get()); ++i)
    match.groups.push_back(span(static_cast<int>(i)));
  return match;
}

std::optional<TextPattern::Match> TextPattern::first_match(std::string_view text) const {
  return search(text, 0, false);
}

std::vector<TextPattern::Match> TextPattern::all_matches(std::string_view text) const {
  std::vector<Match> matches;
  size_t offset = 0;
  // The offset may equal the size, since an empty match can sit at the end: "a*" on "ba" matches
  // at 0 (empty), 1 ("a") and 2 (empty).
  while (offset <= text.size()) {
    auto match = search(text, offset, !matches.empty());
    if (!match) break;
    const bool empty = match->whole.empty();
    const size_t end = static_cast<size_t>(match->whole.data() - text.data()) + match->whole.size();
    matches.push_back(std::move(*match));
    offset = end;
    if (empty) {
      // After an empty match the next search starts one character on.
      if (end >= text.size()) break;
      char32_t ignored;
      // Unchecked searches need an offset on a character boundary, so a single byte is not enough
      // inside multibyte text. The minimum of 1 keeps the loop advancing.
      offset += std::max<size_t>(1, utf8_sequence(text, end, &ignored));
    }
  }
  return matches;
}

// Relies on the matches being in order and not overlapping. If a search gives up, the text after
// the last match found is kept unchanged.
std::string TextPattern::replace_all(std::string_view text, std::string_view replacement) const {
  std::string out;
  size_t kept = 0;
  for (const auto& match : all_matches(text)) {
    const size_t begin = static_cast<size_t>(match.whole.data() - text.data());
    out.append(text.substr(kept, begin - kept));
    out.append(replacement);
    kept = begin + match.whole.size();
  }
  out.append(text.substr(kept));
  return out;
}

}  // namespace kiv
