#pragma once
// The pretty JSON layout of the package documents: one member or element
// per line, two spaces of indent per level, ": " after a key, [] and {} when
// empty, no line break after the last bracket. Strings and numbers are
// written as the compact writer writes them (core/json_text.h): doubles as
// the shortest digits that read back to the same double (1.0, 0.25,
// 1e+21), a value that is not finite as null. Keys keep the value's own
// order: ascending for `json`, as built for `ordered_json`.

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace kiv {

// Appends `value` as if it stood `level` levels deep: its first line goes
// where the text ends, its nested lines are indented beyond `level`.
void append_pretty_json(std::string& out, const nlohmann::json& value, int level = 0);
void append_pretty_json(std::string& out, const nlohmann::ordered_json& value, int level = 0);

std::string pretty_json_text(const nlohmann::json& value);
std::string pretty_json_text(const nlohmann::ordered_json& value);

// Writes an object member by member, for records whose members are not all
// JSON values already.
class PrettyObjectWriter {
 public:
  PrettyObjectWriter(std::string& out, int level);
  // Starts the next member and leaves the text where its value goes.
  void key(std::string_view key);
  template <typename Json>
  void member(std::string_view k, const Json& value) {
    key(k);
    append_pretty_json(out_, value, level_ + 1);
  }
  void close();

  int value_level() const { return level_ + 1; }

 private:
  std::string& out_;
  int level_;
  bool empty_ = true;
};

}  // namespace kiv
