#pragma once
// A stored JSON text re-written as the sync batch sends it: compact, every
// object's keys in ascending byte order, strings and numbers as
// `to_json_text` writes them. It gives the very bytes of
// `to_json_text(nlohmann::json::parse(text))` without building the parsed
// value, which for a hearing's word list costs several times the writing.

#include <string>
#include <string_view>

namespace kiv {

// Appends that text to `out`. False, with `out` as it was, for a text the
// JSON library would not parse: the library's grammar (white space, an
// optional UTF-8 byte order mark at the start, nothing after the value but
// white space up to the end or a NUL byte), strict UTF-8, escapes with
// paired surrogates, and no number beyond the range of a double. A key
// given twice keeps its last value in its sorted place.
bool append_sorted_json_text(std::string& out, std::string_view text);

}  // namespace kiv
