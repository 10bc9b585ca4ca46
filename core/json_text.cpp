/*
 * Turns a JSON value, or a single number or string, into compact JSON text appended to a string.
 * Both to_json_text overloads and append_json_text end in append_value, which walks the containers
 * and hands each leaf to append_scalar; that picks the string, double or integer writer by the
 * stored type. Text written ahead of time travels as a binary value marked with kJsonTextSubtype:
 * json_text_answer wraps it, json_text_bytes finds it again, and append_scalar copies it out
 * unchanged. Nothing is kept between calls.
 */
#include "core/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/text.h"

namespace kiv {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Runs of plain bytes are copied whole; only quotes, backslashes, control
// characters and non-ASCII sequences are looked at one by one.
void append_string(std::string& out, std::string_view s) {
  out += '"';
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const char* run = p;
    while (p < end) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++p;
    }
    out.append(run, p);
    if (p == end) break;
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      // Copy a whole valid sequence, or replace the one bad byte.
      std::string_view rest(p, end - p);
      size_t n = 0;
      unsigned char b0 = c;
      // The first byte alone decides the length tried: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4. A
      // stray continuation byte such as 0x80 also lands on 2, so it is left to is_valid_utf8 to
      // turn it down. The size test comes first because substr would otherwise shorten a sequence
      // cut off by the end.
      size_t want = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
      if (want <= rest.size() && is_valid_utf8(rest.substr(0, want))) n = want;
      if (n) {
        out.append(p, n);
        p += n;
      } else {
        out += "\xEF\xBF\xBD";
        // Only one byte is skipped, so what follows is judged afresh: ED A0 80 becomes three
        // U+FFFD, and in C3 28 the "(" survives.
        ++p;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    ++p;
  }
  out += '"';
}

// The layout of the library's own writer: fixed notation from 1e-4 up to
// 1e15, exponent notation beyond, and a whole number ends in ".0".
void append_shortest(std::string& out, double number) {
  // signbit, unlike a comparison with zero, also sees the sign of -0.0, which is written as
  // "-0.0".
  if (std::signbit(number)) {
    out += '-';
    number = -number;
  }
  if (number == 0) {
    out += "0.0";
    return;
  }
  // Shortest round-trip digits as "d.ddde-XX": std::to_chars knows no locale.
  char buffer[32];
  auto written = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  const std::string_view text(buffer, written.ptr - buffer);
  const size_t e = text.find('e');
  // The shortest form of a double has at most 17 digits. The copy starts at index 2 to step over
  // the point; in "1e+00" the "e" is at index 1, so the loop does not run.
  char digit_buffer[24];
  digit_buffer[0] = text[0];
  size_t digit_count = 1;
  for (size_t i = 2; i < e; ++i) digit_buffer[digit_count++] = text[i];
  const std::string_view digits(digit_buffer, digit_count);
  const char* exponent_begin = text.data() + e + 1;
  // std::from_chars accepts a minus sign but not a plus.
  if (*exponent_begin == '+') ++exponent_begin;
  int exponent = 0;
  std::from_chars(exponent_begin, written.ptr, exponent);

  constexpr int kMinExp = -4;
  constexpr int kMaxExp = 15;
  const int k = static_cast<int>(digits.size());
  const int n = exponent + 1;  // where the decimal point goes, counted from the first digit
  // Whole numbers: 100 has the digits "1" and n = 3, so two zeros are added to make "100.0". 1e15
  // has n = 16 and takes the exponent form.
  if (k <= n && n <= kMaxExp) {
    out += digits;
    out.append(static_cast<size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= kMaxExp) {
    // The point falls among the digits: 12.5 has "125" and n = 2.
    out += digits.substr(0, static_cast<size_t>(n));
    out += '.';
    out += digits.substr(static_cast<size_t>(n));
  } else if (kMinExp < n && n <= 0) {
    // 0.00012 has the digits "12" and n = -3, so three zeros follow the point. 1e-5 has n = -4,
    // just outside this range.
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    // The exponent has at least two digits, as in "1e-05"; "1e+300" needs no padding.
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  }
}

template <typename Integer>
void append_integer(std::string& out, Integer number) {
  // The longest 64-bit integers, sign included, take 20 characters.
  char buffer[24];
  auto written = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, written.ptr);
}

template <typename Json>
void append_scalar(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: append_string(out, value.template get_ref<const std::string&>()); return;
    case Json::value_t::number_float: append_json_number(out, value.template get<double>()); return;
    case Json::value_t::number_integer: append_integer(out, value.template get<int64_t>()); return;
    case Json::value_t::number_unsigned: append_integer(out, value.template get<uint64_t>()); return;
    case Json::value_t::boolean: out += value.template get<bool>() ? "true" : "false"; return;
    case Json::value_t::null: out += "null"; return;
    default: break;
  }
  if (value.is_binary() && value.get_binary().has_subtype() &&
      value.get_binary().subtype() == kJsonTextSubtype) {
    // These bytes get no quotes, escaping or check, so they must already be complete JSON for the
    // whole output to be valid.
    out.append(value.get_binary().begin(), value.get_binary().end());
    return;
  }
  out += value.dump();  // no other binary is ever an answer
}

// Depth-first with an explicit stack, so that deep nesting costs heap, not
// call stack.
template <typename Json>
void append_value(std::string& out, const Json& root) {
  // A container whose opening bracket is written but not its closing one. Both members point into
  // the tree under root, which must stay unchanged during the walk.
  struct Open {
    const Json* container;
    typename Json::const_iterator next;
    bool first;
  };
  std::vector<Open> open;
  const Json* value = &root;
  while (value) {
    if (value->is_structured() && !value->empty()) {
      out += value->is_object() ? '{' : '[';
      open.push_back({value, value->cbegin(), true});
    } else if (value->is_object()) {
      out += "{}";
    } else if (value->is_array()) {
      out += "[]";
    } else {
      append_scalar(out, *value);
    }
    value = nullptr;
    // Finds the next value, closing finished containers on the way, several in a row if need be.
    // In [[1],2], after the 1 the inner array is closed, then the outer one writes the comma and
    // hands on the 2. Once the stack is empty, value stays null and the outer loop ends.
    while (!open.empty() && !value) {
      Open& top = open.back();
      if (top.next == top.container->cend()) {
        out += top.container->is_object() ? '}' : ']';
        open.pop_back();
        continue;
      }
      if (!top.first) out += ',';
      top.first = false;
      if (top.container->is_object()) {
        append_string(out, top.next.key());
        out += ':';
      }
      value = &*top.next;
      // Advanced before the child is written, because a push for the child may move the stack's
      // elements and invalidate top.
      ++top.next;
    }
  }
}

}  // namespace

void append_json_number(std::string& out, double number) {
  if (!std::isfinite(number)) {
    out += "null";
    return;
  }
  append_shortest(out, number);
}

void append_json_string(std::string& out, std::string_view text) { append_string(out, text); }

Value json_text_answer(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return Value::binary(std::vector<std::uint8_t>(bytes, bytes + text.size()), kJsonTextSubtype);
}

// The pointer leads into value itself, so edits through it change the answer, and it must not be
// used once value is destroyed or given other content.
std::vector<std::uint8_t>* json_text_bytes(Value& value) {
  if (!value.is_binary()) return nullptr;
  auto& bytes = value.get_binary();
  return bytes.has_subtype() && bytes.subtype() == kJsonTextSubtype ? &bytes : nullptr;
}

void append_json_text(std::string& out, const Value& value) { append_value(out, value); }

std::string to_json_text(const Value& value) {
  std::string out;
  append_json_text(out, value);
  return out;
}

// This type and Value are distinct library types, which is why append_value is a template.
std::string to_json_text(const nlohmann::json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

}  // namespace kiv
