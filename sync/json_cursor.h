#pragma once
// A reader of JSON text that knows where it is, for the documents that
// travel in packages and data files: a record is decoded while its text is
// read, so every reason can end with " at line L column C" (line from 1,
// column in bytes from the last line break, as the serde family counts).
// Nesting is limited as every JSON reader of the program limits it; free
// values come out as `nlohmann::json`, whose objects keep their keys in
// ascending byte order.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_reader.h"
#include "core/result.h"

namespace kiv {

class JsonCursor {
 public:
  // `max_values` bounds the values that `value` builds over the cursor's
  // life, containers and scalars alike: a few bytes of text such as {}
  // take many times their size once read.
  explicit JsonCursor(std::string_view text, int max_depth = kMaxJsonDepth,
                      uint64_t max_values = UINT64_MAX);

  // The next byte after white space, or -1 at the end; consumes only the white space.
  int peek();
  // Consumes `c` when it comes next after white space.
  bool eat(char c);

  // `reason` at the position after the last byte read, or at the byte that
  // comes next (for what is wrong with that byte).
  Error error_here(std::string_view reason) const;
  Error error_at_next(std::string_view reason);
  // `reason` at the position after byte `offset` of the text.
  Error error_after(size_t offset, std::string_view reason) const;

  // One value of any kind; past the budget "more than N JSON values".
  // `repeated_keys`, when given, receives the keys that the value's own
  // object (not the ones inside it) gives twice; in the value the last of
  // them counts.
  Result<nlohmann::json> value(std::vector<std::string>* repeated_keys = nullptr);
  // Only white space may remain.
  Result<void> end();

  // Steps into the object or array whose bracket comes next, counting it
  // against the nesting limit.
  Result<void> enter(char bracket);
  void leave() { --depth_; }

  // A string whose opening quote comes next.
  Result<std::string> string();

 private:
  Result<nlohmann::json> scalar();
  Result<nlohmann::json> number();
  Result<void> literal(std::string_view word);
  std::string position(size_t offset) const;

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
  int max_depth_;
  uint64_t values_ = 0;
  uint64_t max_values_;
};

// One field of a record: its key, whether it must be given, and the reader
// of its value (which consumes exactly that value).
struct CursorField {
  const char* key;
  bool required;
  std::function<Result<void>(JsonCursor&)> read;
};

// Reads a record given as an object (keys not listed skipped, a listed key
// given twice or a required one missing refused) or as an array of its
// values in field order (trailing optional fields may be left out). Any
// other value is "invalid type: ..., expected struct {record}".
Result<void> read_cursor_record(JsonCursor& cursor, const char* record,
                                const std::vector<CursorField>& fields);

// Reads an array element by element; any other value is "invalid type:
// ..., expected a sequence".
Result<void> read_cursor_array(JsonCursor& cursor,
                               const std::function<Result<void>(JsonCursor&)>& element);

}  // namespace kiv
