#pragma once
// Reading JSON text from outside (page calls, arguments that carry JSON as
// text, stored columns) without trusting its shape. Nesting is limited, so
// that nothing that walks the value recursively can overflow a stack; faults
// read like the library's parse errors without its "[json.exception...]"
// tag; and keys given twice in one object are noted before the parsed value
// keeps only the last of them.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kiv {

// The deepest nesting of arrays and objects a JSON text may have.
inline constexpr int kMaxJsonDepth = 512;

// Where a value sits in a JSON value: the object keys and array positions
// from the root, as the reference tokens of a JSON pointer.
using JsonPath = std::vector<std::string>;

struct ReadJson {
  nlohmann::json value;
  // Each key given again in its object, in text order (the value keeps the last).
  std::vector<JsonPath> repeated_keys;
};

// Reads one complete JSON value, white space around it allowed. Fails with
// the reader's description, such as "parse error at line 1, column 4: ...",
// "number overflow parsing '1e400'" or "JSON nesting deeper than 512 levels
// at line 1, column 513".
Result<ReadJson> read_json(std::string_view text, int max_depth = kMaxJsonDepth);

// The same checks without building the value: why `text` is not one JSON
// value within the nesting limit, or nullopt when it is.
std::optional<std::string> json_text_fault(std::string_view text, int max_depth = kMaxJsonDepth);

// Whether `text` is one JSON value within the nesting limit: the same
// verdict as json_text_fault, by one pass that keeps nothing of the text, so
// a long text that is only checked (a stored word list) costs little more
// than reading it once.
bool is_json_text(std::string_view text, int max_depth = kMaxJsonDepth);

// Only the nesting limit, by a scan that skips strings, so that a caller can
// refuse a text before any parsing: the description of the first bracket
// beyond `max_depth`, or nullopt. Says nothing about the text's other faults.
std::optional<std::string> json_nesting_fault(std::string_view text, int max_depth = kMaxJsonDepth);

// The library's message without its "[json.exception.kind.N] " tag.
std::string json_error_text(const nlohmann::json::exception& e);

}  // namespace kiv
