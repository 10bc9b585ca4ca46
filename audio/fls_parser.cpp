#include "audio/fls_parser.h"

#include <algorithm>

#include "audio/text_pattern.h"
#include "core/files.h"
#include "core/text.h"

namespace kiv {

namespace {

constexpr std::string_view kReadFailed = "Failed to read FLS file";

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The text's lower-case form, as far as the role words go: apart from A to
// Z only the Kelvin sign lowers to an ASCII letter on its own ("k"), so no
// other character can complete such a word.
std::string lower_case(std::string_view text) {
  constexpr std::string_view kKelvin = "\xE2\x84\xAA";
  const std::string ascii = ascii_lower(text);
  std::string lower;
  for (size_t at = 0; at < ascii.size();) {
    if (std::string_view(ascii).substr(at, kKelvin.size()) == kKelvin) {
      lower += 'k';
      at += kKelvin.size();
    } else {
      lower += ascii[at++];
    }
  }
  return lower;
}

// The text with every occurrence of `marker`, from left to right, cut out.
std::string remove_every(std::string_view text, std::string_view marker) {
  std::string out;
  for (size_t at = 0;;) {
    const size_t found = text.find(marker, at);
    out.append(
        text.substr(at, found == std::string_view::npos ? std::string_view::npos : found - at));
    if (found == std::string_view::npos) return out;
    at = found + marker.size();
  }
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t at = 0;;) {
    const size_t end = text.find('\n', at);
    lines.push_back(
        text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return lines;
    at = end + 1;
  }
}

// A description line that names a role: found by its marker, or by its word
// in any case; the field gets the line without the marker.
struct RoleRule {
  std::string_view marker;
  std::string_view word;
  std::optional<std::string> FLSMetadata::*field;
};

constexpr RoleRule kRoleRules[] = {
    {"Magistrate", "magistrate", &FLSMetadata::magistrate},
    {"Pros", "prosecutor", &FLSMetadata::prosecutor},
    {"CO", "clerk", &FLSMetadata::clerk},
    {"MON", "monitor", &FLSMetadata::monitor},
};

// Whether a tag name holds nothing an expression reads as syntax.
bool is_plain_tag(std::string_view tag) {
  return !tag.empty() && std::all_of(tag.begin(), tag.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == ':';
  });
}

// How much of the text the search for an element of a plain tag needs; 0
// when nothing can match. A match opens at the first "<tag" (whose "[^>]*"
// runs to the next ">") and ends at the first closing tag after that: the
// text past the last closing tag is never needed, and without a closing tag
// after the first opening nothing matches. PCRE2 would try again from every
// later "<tag" and scan to the end from each, which over a large file of
// unclosed elements is quadratic.
size_t search_length(std::string_view text, std::string_view tag) {
  const std::string opening = "<" + std::string(tag);
  const std::string closing = "</" + std::string(tag) + ">";
  const size_t open = text.find(opening);
  if (open == std::string_view::npos) return 0;
  const size_t open_end = text.find('>', open + opening.size());
  if (open_end == std::string_view::npos || !contains(text.substr(open_end + 1), closing)) return 0;
  return text.rfind(closing) + closing.size();
}

// The expression of an element whose opening tag begins with `tag`.
std::optional<TextPattern> element_pattern(std::string_view tag) {
  const std::string name(tag);
  return TextPattern::compile("<" + name + "[^>]*>(.*?)</" + name + ">", true);
}

std::optional<std::string> inner_text(const TextPattern& pattern, std::string_view text,
                                      std::string_view tag) {
  if (is_plain_tag(tag)) text = text.substr(0, search_length(text, tag));
  const auto match = pattern.first_match(text);
  // A tag with expression syntax of its own can leave the group unset.
  if (!match || match->groups.empty() || !match->groups[0]) return std::nullopt;
  return std::string(trim_white_space(*match->groups[0]));
}

struct Note {
  std::optional<std::string> time;
  std::optional<std::string> text;
};

std::vector<Note> read_notes(std::string_view text) {
  constexpr std::string_view kClosing = "</note>";
  std::vector<Note> notes;
  const auto pattern = TextPattern::compile("<note>(.*?)</note>", false);
  // Compiled once for all the notes: a long file holds thousands.
  const auto time = element_pattern("time");
  const auto said = element_pattern("text");
  if (!pattern || !time || !said) return notes;
  // A note opens and closes on one line. Each line is searched up to its
  // last closing tag only, so a long line of unclosed notes is not scanned
  // again from every opening.
  for (std::string_view line : split_lines(text)) {
    const size_t last = line.rfind(kClosing);
    if (last == std::string_view::npos) continue;
    for (const auto& match : pattern->all_matches(line.substr(0, last + kClosing.size()))) {
      const std::string_view inner = match.groups.at(0).value_or(std::string_view());
      notes.push_back({inner_text(*time, inner, "time"), inner_text(*said, inner, "text")});
    }
  }
  return notes;
}

}  // namespace

nlohmann::ordered_json fls_metadata_json(const FLSMetadata& metadata) {
  const auto text = [](const std::optional<std::string>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["case_number"] = text(metadata.case_number);
  out["magistrate"] = text(metadata.magistrate);
  out["prosecutor"] = text(metadata.prosecutor);
  out["clerk"] = text(metadata.clerk);
  out["monitor"] = text(metadata.monitor);
  out["location"] = text(metadata.location);
  out["session_date"] = text(metadata.session_date);
  out["matter"] = text(metadata.matter);
  out["charges"] = metadata.charges;
  out["recorded_at"] = text(metadata.recorded_at);
  return out;
}

std::optional<std::string> extract_xml_tag(std::string_view text, std::string_view tag) {
  const auto pattern = element_pattern(tag);
  return pattern ? inner_text(*pattern, text, tag) : std::nullopt;
}

FLSMetadata parse_fls_text(std::string_view text) {
  FLSMetadata metadata;
  metadata.location = extract_xml_tag(text, "location");
  metadata.session_date = extract_xml_tag(text, "date");
  if (const auto description = extract_xml_tag(text, "description")) {
    for (std::string_view raw : split_lines(*description)) {
      const std::string line(trim_white_space(raw));
      if (line.empty()) continue;
      const std::string lower = lower_case(line);
      for (const RoleRule& rule : kRoleRules) {
        if (!contains(line, rule.marker) && !contains(lower, rule.word)) continue;
        metadata.*rule.field = std::string(trim_white_space(remove_every(line, rule.marker)));
        break;
      }
    }
  }
  const std::vector<Note> notes = read_notes(text);
  for (const Note& note : notes) {
    if (!note.text) continue;
    const std::string& said = *note.text;
    if (contains(said, "Seq") || contains(said, "charge")) metadata.charges.push_back(said);
    if (contains(said, "Matter:") || contains(said, "matter")) metadata.matter = said;
  }
  if (!notes.empty()) metadata.recorded_at = notes.front().time;
  return metadata;
}

Result<FLSMetadata> parse_fls_file(const std::string& path) {
  const std::string failed = std::string(kReadFailed) + ": ";
  // A FIFO or a device would hold the read for ever; a folder fails in the
  // system's words.
  auto text = read_regular_file(path, kMaxFlsFileBytes);
  if (!text) return err(failed + text.error());
  // Not the system's words: no system call fails on such bytes.
  if (!is_valid_utf8(*text)) return err(failed + "stream did not contain valid UTF-8");
  return parse_fls_text(*text);
}

}  // namespace kiv
