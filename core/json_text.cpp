#include "core/json_text.h"

#include "core/kiv_paths.h"

namespace kiv {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Runs of plain bytes are copied whole; only quotes, backslashes, control
// characters and non-ASCII sequences are looked at one by one.
void append_string(std::string& out, const std::string& s) {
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
      size_t want = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
      if (want <= rest.size() && is_valid_utf8(rest.substr(0, want))) n = want;
      if (n) {
        out.append(p, n);
        p += n;
      } else {
        out += "\xEF\xBF\xBD";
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

}  // namespace

void append_json_text(std::string& out, const Value& value) {
  switch (value.type()) {
    case Value::value_t::string:
      append_string(out, value.get_ref<const std::string&>());
      return;
    case Value::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        append_string(out, it.key());
        out += ':';
        append_json_text(out, it.value());
      }
      out += '}';
      return;
    }
    case Value::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        append_json_text(out, element);
      }
      out += ']';
      return;
    }
    default:
      // Numbers, booleans and null: the library's own formatting.
      out += value.dump();
  }
}

std::string to_json_text(const Value& value) {
  std::string out;
  append_json_text(out, value);
  return out;
}

}  // namespace kiv
