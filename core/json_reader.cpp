#include "core/json_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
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

// The quick scan's verdict. A number that may lie past the double range is
// left to the library, which refuses it only when it reads as infinite.
enum class Scan { Valid, Invalid, Unsure };

// Bytes a string holds as they stand: printable ASCII but the quote and the
// backslash. Any other byte takes the careful path.
constexpr std::array<bool, 256> kPlainStringBytes = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

// One pass over the text by the grammar the library's parser follows (strict,
// no comments, a byte order mark skipped), with its string rules: control
// characters refused, escapes as JSON has them, surrogate escapes in pairs,
// UTF-8 by the ranges of RFC 3629. The open containers are the only state.
class TextScan {
 public:
  TextScan(std::string_view text, int max_depth)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()), max_depth_(max_depth) {}

  Scan run() {
    if (at(0xEF)) {
      if (end_ - p_ < 3 || p_[1] != 0xBB || p_[2] != 0xBF) return Scan::Invalid;
      p_ += 3;
    }
    std::vector<bool> in_object;  // the open containers, innermost last
    skip_space();
    for (;;) {
      if (p_ == end_) return Scan::Invalid;
      switch (*p_) {
        case '{':
        case '[': {
          if (static_cast<int>(in_object.size()) >= max_depth_) return Scan::Invalid;
          const bool object = *p_++ == '{';
          in_object.push_back(object);
          skip_space();
          if (at(object ? '}' : ']')) {
            ++p_;
            in_object.pop_back();
            break;
          }
          if (object && !key()) return Scan::Invalid;
          continue;  // to the container's first value
        }
        case '"':
          if (!string()) return Scan::Invalid;
          break;
        case 't':
          if (!literal("true")) return Scan::Invalid;
          break;
        case 'f':
          if (!literal("false")) return Scan::Invalid;
          break;
        case 'n':
          if (!literal("null")) return Scan::Invalid;
          break;
        default:
          if (!number()) return Scan::Invalid;
          break;
      }
      // A value is complete: the next one after a comma, or the containers
      // that close here.
      for (;;) {
        skip_space();
        if (in_object.empty()) {
          // The library's parser ends the text at a NUL byte outside strings,
          // whatever follows; its own reading words that case.
          if (p_ != end_) return *p_ == 0 ? Scan::Unsure : Scan::Invalid;
          return unsure_ ? Scan::Unsure : Scan::Valid;
        }
        if (p_ == end_) return Scan::Invalid;
        if (*p_ == ',') {
          ++p_;
          skip_space();
          if (in_object.back() && !key()) return Scan::Invalid;
          break;
        }
        if (*p_ != (in_object.back() ? '}' : ']')) return Scan::Invalid;
        ++p_;
        in_object.pop_back();
      }
    }
  }

 private:
  bool at(unsigned char c) const { return p_ < end_ && *p_ == c; }
  bool at_digit() const { return p_ < end_ && *p_ >= '0' && *p_ <= '9'; }

  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // A member's key and its colon, up to the start of its value.
  bool key() {
    if (!at('"') || !string()) return false;
    skip_space();
    if (!at(':')) return false;
    ++p_;
    skip_space();
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    return true;
  }

  bool string() {
    ++p_;  // the opening quote
    for (;;) {
      while (p_ < end_ && kPlainStringBytes[*p_]) ++p_;
      if (p_ == end_) return false;
      const unsigned char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (!escape()) return false;
      } else if (c < 0x20 || !utf8_character()) {
        return false;
      }
    }
  }

  bool escape() {
    if (end_ - p_ < 2) return false;
    switch (p_[1]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        p_ += 2;
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    p_ += 2;
    unsigned code = 0;
    if (!hex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low surrogate without its high one
    if (code < 0xD800 || code > 0xDBFF) return true;
    // A high surrogate: the low one must follow at once.
    if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
    p_ += 2;
    return hex4(code) && code >= 0xDC00 && code <= 0xDFFF;
  }

  bool hex4(unsigned& code) {
    if (end_ - p_ < 4) return false;
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const unsigned c = p_[i];
      const unsigned lower = c | 0x20;
      unsigned digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (lower >= 'a' && lower <= 'f') digit = lower - 'a' + 10;
      else return false;
      code = code << 4 | digit;
    }
    p_ += 4;
    return true;
  }

  // One character of two to four bytes: no overlong forms, no surrogates,
  // nothing past U+10FFFF.
  bool utf8_character() {
    const unsigned lead = *p_;
    unsigned low = 0x80, high = 0xBF;  // the second byte's range
    int tail;
    if (lead >= 0xC2 && lead <= 0xDF) {
      tail = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      tail = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      tail = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (end_ - p_ <= tail || p_[1] < low || p_[1] > high) return false;
    for (int i = 2; i <= tail; ++i)
      if (p_[i] < 0x80 || p_[i] > 0xBF) return false;
    p_ += tail + 1;
    return true;
  }

  bool number() {
    const bool negative = at('-');
    if (negative) ++p_;
    const unsigned char* whole = p_;
    if (at('0')) {
      ++p_;
    } else if (at_digit()) {
      while (at_digit()) ++p_;
    } else {
      return false;
    }
    const int64_t whole_digits = p_ - whole;
    if (at('.')) {
      ++p_;
      if (!at_digit()) return false;
      while (at_digit()) ++p_;
    }
    int64_t exponent = 0;
    if (at('e') || at('E')) {
      ++p_;
      bool below_one = false;
      if (at('+') || at('-')) below_one = *p_++ == '-';
      if (!at_digit()) return false;
      for (; at_digit(); ++p_) exponent = std::min<int64_t>(exponent * 10 + (*p_ - '0'), 1'000'000);
      if (below_one) exponent = -exponent;
    }
    // A number under 10^(whole digits + exponent) <= 10^308 is finite for
    // certain; past that bound the library's reading decides.
    if (whole_digits + exponent > 308) unsure_ = true;
    return true;
  }

  const unsigned char* p_;
  const unsigned char* const end_;
  const int max_depth_;
  bool unsure_ = false;
};

// The library's verdict and description, after the nesting scan.
std::optional<std::string> library_fault(std::string_view text, int max_depth) {
  if (auto deep = json_nesting_fault(text, max_depth)) return deep;
  FaultRecorder recorder;
  if (json::sax_parse(text.begin(), text.end(), &recorder)) return std::nullopt;
  return recorder.fault();
}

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

bool is_json_text(std::string_view text, int max_depth) {
  switch (TextScan(text, max_depth).run()) {
    case Scan::Valid:
      return true;
    case Scan::Invalid:
      return false;
    case Scan::Unsure:
      break;
  }
  return !library_fault(text, max_depth);
}

// The scan answers for the valid texts, the common case; the library words
// the faults.
std::optional<std::string> json_text_fault(std::string_view text, int max_depth) {
  if (TextScan(text, max_depth).run() == Scan::Valid) return std::nullopt;
  return library_fault(text, max_depth);
}

Result<ReadJson> read_json(std::string_view text, int max_depth) {
  // The scan goes first: a text within the limit is never built deeper than it.
  if (auto deep = json_nesting_fault(text, max_depth)) return err(*deep);
  TreeBuilder builder;
  if (!json::sax_parse(text.begin(), text.end(), &builder)) return err(builder.fault());
  return builder.take();
}

}  // namespace kiv
