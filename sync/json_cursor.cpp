/*
 * Walks JSON text with a single moving position and reports a failed read with the line and column
 * where it stopped. The low-level reads (next byte, bracket, string, number) move that position
 * and are shared by two ways of reading: a free value built as a tree with an explicit stack, and
 * a record or array whose fields or elements are handed to the caller's own readers on the same
 * cursor. Depth and the count of values built live in the cursor, so nested reads draw on the same
 * limits. A read stops right after its value; a caller that wants nothing more in the text calls
 * end() last.
 */
#include "sync/json_cursor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "core/args.h"
#include "core/text.h"

namespace kiv {

namespace {

using json = nlohmann::json;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a decimal number that std::from_chars found out of range is too
// small (it reads as zero then) rather than too large: the power of ten of
// its first significant digit is negative.
bool underflows(std::string_view number) {
  // The sign is dropped first because only the size matters here. For 0.001e2 the first
  // significant digit stands three places after the point, giving -3, and the exponent adds 2: the
  // sum -1 is negative, so a number like that counts as small. For 1e400 the sum is 400, so it
  // counts as large.
  if (!number.empty() && number[0] == '-') number.remove_prefix(1);
  const size_t exp_at = number.find_first_of("eE");
  const std::string_view mantissa = number.substr(0, exp_at);
  long long exponent = 0;
  if (exp_at != std::string_view::npos) {
    std::string_view digits = number.substr(exp_at + 1);
    const bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
    // Capping at 2^40 on each step keeps the multiplication by ten inside 64 bits however many
    // exponent digits the text has.
    for (char c : digits) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1LL << 40);
    if (negative) exponent = -exponent;
  }
  // Without a point, find gives npos and the mantissa's length stands in, as if the point came
  // after the last digit.
  const size_t point = std::min(mantissa.find('.'), mantissa.size());
  const size_t first = mantissa.find_first_not_of("0.");
  // A mantissa of zeros alone has no significant digit and is zero whatever its exponent.
  if (first == std::string_view::npos) return true;
  const long long power = first < point ? static_cast<long long>(point - first - 1)
                                        : -static_cast<long long>(first - point);
  return power + exponent < 0;
}

}  // namespace

// The cursor keeps a view, not a copy, so the text must outlive it.
JsonCursor::JsonCursor(std::string_view text, int max_depth, uint64_t max_values)
    : text_(text), max_depth_(max_depth), max_values_(max_values) {}

int JsonCursor::peek() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  // The cast to unsigned char matters: a byte 0xFF held in a signed char would become -1 and pass
  // for the end of the text.
  return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
}

bool JsonCursor::eat(char c) {
  if (peek() != static_cast<unsigned char>(c)) return false;
  ++pos_;
  return true;
}

std::string JsonCursor::position(size_t offset) const {
  offset = std::min(offset, text_.size());
  const std::string_view before = text_.substr(0, offset);
  const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  const size_t line_start =
      before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

Error JsonCursor::error_here(std::string_view reason) const {
  return err(std::string(reason) + position(pos_));
}

Error JsonCursor::error_after(size_t offset, std::string_view reason) const {
  return err(std::string(reason) + position(offset + 1));
}

// Includes the byte that comes next in the position, so the column is that byte's own, counted
// from 1. At the end of the text there is no such byte and the position stays after the last one.
Error JsonCursor::error_at_next(std::string_view reason) {
  peek();
  return err(std::string(reason) + position(pos_ < text_.size() ? pos_ + 1 : pos_));
}

// Each success needs one leave() once the closing bracket is read. When the limit is passed the
// count is taken back at once, though the bracket stays consumed, so the position points just
// after it.
Result<void> JsonCursor::enter(char bracket) {
  if (!eat(bracket)) return error_at_next("expected value");
  if (++depth_ > max_depth_) {
    --depth_;
    return error_here("nesting deeper than " + std::to_string(max_depth_) + " levels");
  }
  return {};
}

Result<void> JsonCursor::end() {
  if (peek() != -1) return error_at_next("trailing characters");
  return {};
}

// Compares from the current position without skipping white space, so the caller must have peeked
// first. A wrong byte is consumed before the error so that the column falls on it: `trux` fails at
// column 4. What follows the word is left to the caller's next check.
Result<void> JsonCursor::literal(std::string_view word) {
  for (char c : word) {
    if (pos_ >= text_.size()) return error_here("EOF while parsing a value");
    if (text_[pos_] != c) {
      ++pos_;
      return error_here("expected ident");
    }
    ++pos_;
  }
  return {};
}

Result<std::string> JsonCursor::string() {
  if (!eat('"')) return error_at_next("expected value");
  std::string out;
  while (true) {
    // Plain ASCII bytes are gathered as one run and appended together; the loop stops only at a
    // byte that needs a decision: a quote, a backslash, a control character or the start of a
    // multi-byte sequence.
    const size_t run = pos_;
    while (pos_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    out.append(text_.substr(run, pos_ - run));
    if (pos_ >= text_.size()) return error_here("EOF while parsing a string");
    const unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c < 0x20) {
      ++pos_;
      return error_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c >= 0x80) {
      char32_t cp = 0;
      // A length of 0 is taken as malformed UTF-8 and refused; a sequence that passes is copied as
      // it stands, without being encoded again.
      const size_t n = utf8_sequence(text_, pos_, &cp);
      if (n == 0) {
        ++pos_;
        return error_here("invalid unicode code point");
      }
      out.append(text_.substr(pos_, n));
      pos_ += n;
      continue;
    }
    // An escape.
    ++pos_;
    if (pos_ >= text_.size()) return error_here("EOF while parsing a string");
    const char e = text_[pos_++];
    switch (e) {
      case '"': out += '"'; continue;
      case '\\': out += '\\'; continue;
      case '/': out += '/'; continue;
      case 'b': out += '\b'; continue;
      case 'f': out += '\f'; continue;
      case 'n': out += '\n'; continue;
      case 'r': out += '\r'; continue;
      case 't': out += '\t'; continue;
      case 'u': break;
      default: return error_here("invalid escape");
    }
    // Reads four hex digits into one 16-bit unit, moving past a wrong digit before failing so that
    // the position includes it.
    auto hex4 = [&]() -> Result<char32_t> {
      char32_t v = 0;
      for (int i = 0; i < 4; ++i) {
        if (pos_ >= text_.size()) return error_here("EOF while parsing a string");
        const int h = hex_digit_value(text_[pos_++]);
        if (h < 0) return error_here("invalid escape");
        v = (v << 4) | static_cast<char32_t>(h);
      }
      return v;
    };
    auto unit = hex4();
    if (!unit) return Error{unit.error()};
    char32_t cp = *unit;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return error_here("lone leading surrogate in hex escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (text_.substr(pos_, 2) != "\\u") return error_here("unexpected end of hex escape");
      pos_ += 2;
      auto low = hex4();
      if (!low) return Error{low.error()};
      if (*low < 0xDC00 || *low > 0xDFFF) return error_here("lone leading surrogate in hex escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
    }
    append_utf8(out, cp);
  }
}

// Checks the JSON grammar by hand before converting, because std::from_chars also takes forms JSON
// forbids, such as leading zeros or `inf`. The caller must already stand on the first byte, since
// the text converted starts there.
Result<json> JsonCursor::number() {
  const size_t start = pos_;
  auto digits = [&] {
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  };
  auto bad = [&]() -> Error {
    if (pos_ >= text_.size()) return error_here("EOF while parsing a value");
    ++pos_;
    return error_here("invalid number");
  };
  if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
  // A leading zero ends the whole part. In `012` the number read is 0 and the `12` is left over,
  // which the caller's check for a separator or the end then refuses.
  if (pos_ < text_.size() && text_[pos_] == '0') {
    ++pos_;
  } else if (pos_ < text_.size() && is_digit(text_[pos_])) {
    digits();
  } else {
    return bad();
  }
  bool integral = true;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    integral = false;
    ++pos_;
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) return bad();
    digits();
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integral = false;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) return bad();
    digits();
  }
  const std::string_view number = text_.substr(start, pos_ - start);
  const char* first = number.data();
  const char* last = first + number.size();
  if (integral) {
    // Whole numbers beyond 64 bits read as the nearest double.
    if (number[0] == '-') {
      int64_t v = 0;
      if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last)
        return json(v);
    } else {
      uint64_t v = 0;
      if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last)
        return json(v);
    }
  }
  double v = 0;
  const auto r = std::from_chars(first, last, v);
  // std::from_chars leaves `v` untouched when the result is out of range, so the zero and its sign
  // are set here: -1e-400 reads as -0.0, while 1e400 is an error.
  if (r.ec == std::errc::result_out_of_range) {
    if (!underflows(number)) return error_here("number out of range");
    v = number[0] == '-' ? -0.0 : 0.0;
  }
  return json(v);
}

Result<json> JsonCursor::scalar() {
  switch (peek()) {
    case -1: return error_here("EOF while parsing a value");
    case '"': {
      auto s = string();
      if (!s) return Error{s.error()};
      return json(std::move(*s));
    }
    case 't':
      if (auto ok = literal("true"); !ok) return Error{ok.error()};
      return json(true);
    case 'f':
      if (auto ok = literal("false"); !ok) return Error{ok.error()};
      return json(false);
    case 'n':
      if (auto ok = literal("null"); !ok) return Error{ok.error()};
      return json(nullptr);
    default:
      if (text_[pos_] == '-' || is_digit(text_[pos_])) return number();
      return error_at_next("expected value");
  }
}

// Without recursion: the containers being read are kept on a stack of our
// own, so the nesting limit, not the thread's stack, bounds the depth.
Result<json> JsonCursor::value(std::vector<std::string>* repeated_keys) {
  // The pointers in `open` stay valid because only the innermost container gains elements: an
  // array can move its elements when it grows, but by then any container opened inside it has been
  // closed and popped.
  json root;
  std::vector<json*> open;        // the containers being read, outermost first
  std::vector<std::string> keys;  // the key of the member being read, per open object
  // The cursor may already be inside a record when this is called, so a failure puts the depth
  // back to this value rather than to zero.
  const int base_depth = depth_;

  auto over_budget = [&]() -> std::optional<Error> {
    // The count runs on across calls. With a limit of 2, `[1,2]` fails at the second number, since
    // the array itself is the first value. Keys are not counted.
    if (++values_ <= max_values_) return std::nullopt;
    depth_ = base_depth;
    return error_here("more than " + std::to_string(max_values_) + " JSON values");
  };
  // Puts a value where the next one goes; returns it.
  auto place = [&](json&& v) -> json* {
    if (open.empty()) {
      root = std::move(v);
      return &root;
    }
    json& parent = *open.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    // A repeated key finds the existing member and overwrites it, which is how the last one comes
    // to count.
    json& member = parent[keys.back()];
    member = std::move(v);
    return &member;
  };
  // Reads a key and its colon inside the innermost object.
  auto key = [&]() -> Result<void> {
    const int next = peek();
    if (next == -1) return error_here("EOF while parsing an object");
    if (next != '"') return error_at_next("key must be a string");
    auto k = string();
    if (!k) return Error{k.error()};
    // One open container means the outermost object. The check runs before the new value is
    // placed, so a key given three times is listed twice.
    if (repeated_keys && open.size() == 1 && open.back()->contains(*k))
      repeated_keys->push_back(*k);
    if (!eat(':'))
      return peek() == -1 ? error_here("EOF while parsing an object")
                          : error_at_next("expected `:`");
    keys.back() = std::move(*k);
    return {};
  };

  while (true) {
    // A value starts here.
    const int next = peek();
    if (next == '{' || next == '[') {
      if (auto entered = enter(static_cast<char>(next)); !entered) {
        depth_ = base_depth;
        return Error{entered.error()};
      }
      if (auto over = over_budget()) return *over;
      json* made = place(next == '{' ? json::object() : json::array());
      open.push_back(made);
      // Arrays get an unused entry too, which keeps both stacks the same length and `keys.back()`
      // paired with `open.back()`.
      keys.emplace_back();
      const char close = next == '{' ? '}' : ']';
      if (eat(close)) {
        open.pop_back();
        keys.pop_back();
        --depth_;
      } else if (next == '{') {
        if (auto k = key(); !k) {
          depth_ = base_depth;
          return Error{k.error()};
        }
        continue;
      } else {
        continue;
      }
    } else {
      auto v = scalar();
      if (!v) {
        depth_ = base_depth;
        return v;
      }
      if (auto over = over_budget()) return *over;
      place(std::move(*v));
    }

    // After a value: the next member or element, or the end of containers.
    while (!open.empty()) {
      // Closing a container completes a value of its parent, so the loop goes round again for the
      // parent. In `[[1],2]` the first `]` closes the inner array, then the comma is eaten for the
      // outer one and the break leads back to reading 2.
      const bool in_object = open.back()->is_object();
      const char close = in_object ? '}' : ']';
      if (eat(',')) {
        // Looking for the bracket right after the comma gives `[1,]` its own reason, placed at the
        // bracket, instead of a general complaint about a missing value.
        if (peek() == close) {
          depth_ = base_depth;
          return error_at_next("trailing comma");
        }
        if (in_object) {
          if (auto k = key(); !k) {
            depth_ = base_depth;
            return Error{k.error()};
          }
        }
        break;
      }
      if (eat(close)) {
        open.pop_back();
        keys.pop_back();
        --depth_;
        continue;
      }
      depth_ = base_depth;
      if (peek() == -1)
        return error_here(in_object ? "EOF while parsing an object" : "EOF while parsing a list");
      return error_at_next(in_object ? "expected `,` or `}`" : "expected `,` or `]`");
    }
    if (open.empty()) return root;
  }
}

// Field readers run on this same cursor as their value comes up, in text order for an object and
// in field order for an array, so a reader must not rely on other fields having been read.
Result<void> read_cursor_record(JsonCursor& c, const char* record,
                                const std::vector<CursorField>& fields) {
  const int next = c.peek();
  if (next == '{') {
    if (auto entered = c.enter('{'); !entered) return entered;
    std::vector<bool> seen(fields.size(), false);
    if (!c.eat('}')) {
      while (true) {
        const int at = c.peek();
        if (at == -1) return c.error_here("EOF while parsing an object");
        if (at != '"') return c.error_at_next("key must be a string");
        auto key = c.string();
        if (!key) return Error{key.error()};
        size_t i = 0;
        while (i < fields.size() && *key != fields[i].key) ++i;
        // The duplicate is refused before its colon or value is read. Keys that are not listed
        // have no `seen` entry and may repeat.
        if (i < fields.size() && seen[i]) return c.error_here("duplicate field `" + *key + "`");
        if (!c.eat(':'))
          return c.peek() == -1 ? c.error_here("EOF while parsing an object")
                                : c.error_at_next("expected `:`");
        if (i < fields.size()) {
          if (auto read = fields[i].read(c); !read) return read;
          seen[i] = true;
        } else if (auto skipped = c.value(); !skipped) {
          return Error{skipped.error()};
        }
        if (c.eat(',')) {
          if (c.peek() == '}') return c.error_at_next("trailing comma");
          continue;
        }
        if (c.eat('}')) break;
        if (c.peek() == -1) return c.error_here("EOF while parsing an object");
        return c.error_at_next("expected `,` or `}`");
      }
    }
    c.leave();
    // Checked only after the closing brace, so the position is the end of the record; when several
    // are missing, the first in field order is named.
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required && !seen[i])
        return c.error_here(std::string("missing field `") + fields[i].key + "`");
    return {};
  }
  if (next == '[') {
    if (auto entered = c.enter('['); !entered) return entered;
    // The shortest array allowed reaches to the last required field. With required, optional,
    // required, optional this is 3: an optional field ahead of a required one cannot be left out,
    // as places alone tell the fields apart.
    size_t least = 0;
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required) least = i + 1;
    size_t count = 0;
    if (!c.eat(']')) {
      while (true) {
        if (count < fields.size()) {
          // Elements beyond the listed fields are still read and counted, so a syntax error in
          // them is reported before the wrong length is.
          if (auto read = fields[count].read(c); !read) return read;
        } else if (auto skipped = c.value(); !skipped) {
          return Error{skipped.error()};
        }
        ++count;
        if (c.eat(',')) {
          if (c.peek() == ']') return c.error_at_next("trailing comma");
          continue;
        }
        if (c.eat(']')) break;
        if (c.peek() == -1) return c.error_here("EOF while parsing a list");
        return c.error_at_next("expected `,` or `]`");
      }
    }
    c.leave();
    if (count < least)
      return c.error_here("invalid length " + std::to_string(count) + ", expected struct " +
                          record + " with " + std::to_string(fields.size()) + " elements");
    if (count > fields.size())
      return c.error_here("invalid length " + std::to_string(count) +
                          ", expected fewer elements in array");
    return {};
  }
  // The value is read in full before its type is refused, so broken text or an early end gives its
  // own reason first.
  auto other = c.value();
  if (!other) return Error{other.error()};
  return c.error_here(type_mismatch(*other, std::string("struct ") + record).message);
}

// The element reader must consume exactly one value, since a comma or the closing bracket is
// expected straight after it. An empty array succeeds without calling it.
Result<void> read_cursor_array(JsonCursor& c,
                               const std::function<Result<void>(JsonCursor&)>& element) {
  if (c.peek() != '[') {
    auto other = c.value();
    if (!other) return Error{other.error()};
    return c.error_here(type_mismatch(*other, "a sequence").message);
  }
  if (auto entered = c.enter('['); !entered) return entered;
  if (!c.eat(']')) {
    while (true) {
      if (auto read = element(c); !read) return read;
      if (c.eat(',')) {
        if (c.peek() == ']') return c.error_at_next("trailing comma");
        continue;
      }
      if (c.eat(']')) break;
      if (c.peek() == -1) return c.error_here("EOF while parsing a list");
      return c.error_at_next("expected `,` or `]`");
    }
  }
  c.leave();
  return {};
}

}  // namespace kiv
