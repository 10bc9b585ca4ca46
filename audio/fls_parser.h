#pragma once
// The `.fls` file that can come with a court recording: a text of XML-like
// elements, read by pattern (not as XML) into one flat record of the
// hearing. Inner texts are taken verbatim, trimmed: no entity is decoded and
// no nested markup removed.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kiv {

struct FLSMetadata {
  std::optional<std::string>
      case_number;                        // part of the record, but no element of the file fills it
  std::optional<std::string> magistrate;  // the roles come from the description's lines
  std::optional<std::string> prosecutor;
  std::optional<std::string> clerk;
  std::optional<std::string> monitor;
  std::optional<std::string> location;      // the first `location` element
  std::optional<std::string> session_date;  // the first `date` element, verbatim
  std::optional<std::string> matter;        // the last note that mentions a matter
  std::vector<std::string> charges;         // every note that mentions a charge, in order
  std::optional<std::string> recorded_at;   // the time of the first note
};

// The record's JSON: its keys in declared order, absent texts as null.
nlohmann::ordered_json fls_metadata_json(const FLSMetadata& metadata);

// The trimmed inner text of the first element whose opening tag begins with
// `tag` and that a closing tag of exactly `tag` ends (across lines); none
// when there is none. `tag` goes into the expression unescaped: one that
// does not compile finds nothing.
std::optional<std::string> extract_xml_tag(std::string_view text, std::string_view tag);

// The record of a file's text. Never fails: what matches is used.
FLSMetadata parse_fls_text(std::string_view text);

// An .fls file holds a hearing's description and its log of notes: a note
// of some 100 bytes every few seconds of a day-long hearing comes to about a
// megabyte. Sixteen times that still reads and scans at once; a larger file
// is no .fls file, and is refused rather than held in memory.
inline constexpr uint64_t kMaxFlsFileBytes = uint64_t(16) << 20;

// Reads the whole file, which must be a regular file of at most
// kMaxFlsFileBytes holding UTF-8; fails with "Failed to read FLS file: " and
// the reason.
Result<FLSMetadata> parse_fls_file(const std::string& path);

}  // namespace kiv
