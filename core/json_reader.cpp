#include "core/json_reader.h"

#include <utility>

namespace kiv {

namespace {

using json = nlohmann::json;

// The library's event interface with every value accepted and dropped; only
// the first fault is kept. The parser drives it without recursion.
class FaultRecorder {
 public:
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const json::string_t&) { return true; }
  bool string(json::string_t&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(json::string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }

  // Syntax errors and numbers out of range alike arrive here.
  bool parse_error(std::size_t, const std::string&, const json::exception& e) {
    fault_ = json_error_text(e);
    return false;
  }

  const std::string& fault() const { return fault_; }

 private:
  std::string fault_;
};

// Builds the value from the parser's events, as the library's own builder
// does (a key given twice keeps its last value), and notes each key that its
// object had already.
class TreeBuilder : public FaultRecorder {
 public:
  bool null() { return place(nullptr); }
  bool boolean(bool v) { return place(v); }
  bool number_integer(json::number_integer_t v) { return place(v); }
  bool number_unsigned(json::number_unsigned_t v) { return place(v); }
  bool number_float(json::number_float_t v, const json::string_t&) { return place(v); }
  bool string(json::string_t& v) { return place(std::move(v)); }
  bool binary(json::binary_t& v) { return place(json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t& k) {
    if (open_.back()->contains(k)) {
      JsonPath repeated = path_;
      repeated.push_back(k);
      read_.repeated_keys.push_back(std::move(repeated));
    }
    key_ = std::move(k);
    return true;
  }

  ReadJson take() { return std::move(read_); }

 private:
  // Puts `v` into the container being read, or makes it the root.
  json* slot(json&& v) {
    if (open_.empty()) {
      read_.value = std::move(v);
      return &read_.value;
    }
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    json& member = parent[key_];
    member = std::move(v);
    return &member;
  }

  bool place(json&& v) {
    slot(std::move(v));
    return true;
  }

  // A parent gains no element while its child is open, so the pointers held
  // in `open_` stay valid.
  bool open(json&& container) {
    json* made = slot(std::move(container));
    if (!open_.empty()) {
      const json& parent = *open_.back();
      path_.push_back(parent.is_array() ? std::to_string(parent.size() - 1) : key_);
    }
    open_.push_back(made);
    return true;
  }

  bool close() {
    open_.pop_back();
    if (!open_.empty()) path_.pop_back();
    return true;
  }

  ReadJson read_;
  std::vector<json*> open_;  // the containers being read, outermost first
  JsonPath path_;            // where open_.back() sits
  std::string key_;          // the key of the next member
};

}  // namespace

std::string json_error_text(const json::exception& e) {
  std::string what = e.what();
  if (auto end = what.find("] "); what.starts_with("[json.exception") && end != std::string::npos)
    what.erase(0, end + 2);
  return what;
}

std::optional<std::string> json_nesting_fault(std::string_view text, int max_depth) {
  int depth = 0;
  size_t line = 1;
  size_t column = 0;  // of the byte at hand, counted as the library counts it
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > max_depth)
          return "JSON nesting deeper than " + std::to_string(max_depth) + " levels at line " +
                 std::to_string(line) + ", column " + std::to_string(column);
        break;
      case ']':
      case '}':
        --depth;
        break;
      default:
        break;
    }
  }
  return std::nullopt;
}

std::optional<std::string> json_text_fault(std::string_view text, int max_depth) {
  if (auto deep = json_nesting_fault(text, max_depth)) return deep;
  FaultRecorder recorder;
  if (json::sax_parse(text.begin(), text.end(), &recorder)) return std::nullopt;
  return recorder.fault();
}

Result<ReadJson> read_json(std::string_view text, int max_depth) {
  // The scan goes first: a text within the limit is never built deeper than it.
  if (auto deep = json_nesting_fault(text, max_depth)) return err(*deep);
  TreeBuilder builder;
  if (!json::sax_parse(text.begin(), text.end(), &builder)) return err(builder.fault());
  return builder.take();
}

}  // namespace kiv
