#include "sync/sorted_json_text.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_text.h"
#include "core/text.h"

namespace kiv {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number that std::from_chars finds out of range, read as the C library
// reads it in the "C" locale: infinite past the largest double, zero or a
// subnormal below the smallest.
double read_extreme(const char* first, const char* last) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const std::string text(first, last);
  return strtod_l(text.c_str(), nullptr, c_locale);
}

// Rewriting an object copies its members once more for every unsorted
// object around it: past this depth the library's tree, linear in the size,
// is the cheaper way.
constexpr size_t kDeepest = 64;

// One pass over the text with an explicit stack. Members of an object are
// written as they come; an object whose keys did not come in ascending
// order is rewritten from its members' places when it closes.
class SortedWriter {
 public:
  SortedWriter(std::string& out, std::string_view text) : out_(out), text_(text) {}

  // Set when writing stopped at nesting past kDeepest rather than at an error.
  bool too_deep() const { return too_deep_; }

  bool write() {
    if (!text_.empty() && static_cast<unsigned char>(text_[0]) == 0xEF) {
      if (text_.substr(0, 3) != "\xEF\xBB\xBF") return false;
      pos_ = 3;
    }
    while (true) {
      if (!value()) return false;
      // After a complete value: the end, a separator or the closing of its container.
      while (true) {
        if (depth_ == 0) {
          skip_space();
          // The library reads a NUL byte as the end of its input.
          return at_end() || text_[pos_] == '\0';
        }
        Frame& frame = frames_[depth_ - 1];
        if (frame.object) {
          Member& member = frame.members[frame.count];
          member.end = out_.size();
          if (frame.count > 0 && !(frame.members[frame.count - 1].key < member.key)) frame.sorted = false;
          ++frame.count;
        }
        skip_space();
        if (at_end()) return false;
        const char c = text_[pos_++];
        if (c == ',') {
          out_ += ',';
          if (frame.object && !key()) return false;
          break;
        }
        if (c != (frame.object ? '}' : ']')) return false;
        if (frame.object && !frame.sorted) sort_members(frame);
        out_ += c;
        --depth_;
      }
    }
  }

 private:
  struct Member {
    std::string key;
    size_t begin = 0;  // where its key starts in `out_`
    size_t end = 0;  // just past its value
  };
  struct Frame {
    bool object = false;
    size_t start = 0;  // just past the opening bracket in `out_`
    size_t count = 0;  // members complete so far
    bool sorted = true;
    std::vector<Member> members;  // kept between objects for their storage
  };

  bool at_end() const { return pos_ >= text_.size(); }

  void skip_space() {
    while (!at_end() && is_space(text_[pos_])) ++pos_;
  }

  // The next value, opening every container on the way (and reading an
  // object's first key): true once a scalar or an empty container is
  // written, which completes a value of the innermost open container.
  bool value() {
    while (true) {
      skip_space();
      if (at_end()) return false;
      const char c = text_[pos_];
      switch (c) {
        case '{':
        case '[': {
          ++pos_;
          out_ += c;
          const bool object = c == '{';
          skip_space();
          if (!at_end() && text_[pos_] == (object ? '}' : ']')) {
            ++pos_;
            out_ += object ? '}' : ']';
            return true;
          }
          if (depth_ == kDeepest) {
            too_deep_ = true;
            return false;
          }
          open(object);
          if (object && !key()) return false;
          continue;
        }
        case '"': return string(nullptr);
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        default:
          if (c == '-' || is_digit(c)) return number();
          return false;
      }
    }
  }

  void open(bool object) {
    if (depth_ == frames_.size()) frames_.emplace_back();
    Frame& frame = frames_[depth_++];
    frame.object = object;
    frame.start = out_.size();
    frame.count = 0;
    frame.sorted = true;
  }

  // A member's key and its colon, in the innermost object.
  bool key() {
    skip_space();
    if (at_end() || text_[pos_] != '"') return false;
    Frame& frame = frames_[depth_ - 1];
    if (frame.members.size() == frame.count) frame.members.emplace_back();
    Member& member = frame.members[frame.count];
    member.begin = out_.size();
    if (!string(&member.key)) return false;
    skip_space();
    if (at_end() || text_[pos_] != ':') return false;
    ++pos_;
    out_ += ':';
    return true;
  }

  // The members in ascending key order, a repeated key's last one only.
  void sort_members(Frame& frame) {
    order_.resize(frame.count);
    std::iota(order_.begin(), order_.end(), size_t{0});
    const auto before = [&](size_t a, size_t b) { return frame.members[a].key < frame.members[b].key; };
    // Objects of a few keys are the rule: sorted in place by insertion,
    // without the buffer std::stable_sort takes on every call.
    if (order_.size() <= 16) {
      for (size_t i = 1; i < order_.size(); ++i) {
        const size_t moving = order_[i];
        size_t j = i;
        for (; j > 0 && before(moving, order_[j - 1]); --j) order_[j] = order_[j - 1];
        order_[j] = moving;
      }
    } else {
      std::stable_sort(order_.begin(), order_.end(), before);
    }
    sorted_.clear();
    for (size_t i = 0; i < order_.size(); ++i) {
      const Member& member = frame.members[order_[i]];
      if (i + 1 < order_.size() && frame.members[order_[i + 1]].key == member.key) continue;
      if (!sorted_.empty()) sorted_ += ',';
      sorted_.append(out_, member.begin, member.end - member.begin);
    }
    out_.resize(frame.start);
    out_ += sorted_;
  }

  bool literal(std::string_view word) {
    if (text_.compare(pos_, word.size(), word) != 0) return false;
    out_ += word;
    pos_ += word.size();
    return true;
  }

  bool hex4(char32_t& cp) {
    if (text_.size() - pos_ < 4) return false;
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_digit_value(text_[pos_++]);
      if (digit < 0) return false;
      cp = cp * 16 + static_cast<char32_t>(digit);
    }
    return true;
  }

  // A string at its opening quote. Without escapes its text is written as
  // it stands, which is how the writer would write it; with escapes it is
  // decoded and written again. `decoded`, when given, receives its text.
  bool string(std::string* decoded) {
    const size_t open = pos_++;
    size_t run = pos_;
    bool escaped = false;
    text_buffer_.clear();
    while (true) {
      if (at_end()) return false;
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c >= 0x80) {
        char32_t code_point;
        const size_t n = utf8_sequence(text_, pos_, &code_point);
        if (!n) return false;
        pos_ += n;
        continue;
      }
      if (c != '\\') {
        ++pos_;
        continue;
      }
      escaped = true;
      text_buffer_.append(text_.data() + run, pos_ - run);
      if (++pos_ == text_.size()) return false;
      switch (text_[pos_++]) {
        case '"': text_buffer_ += '"'; break;
        case '\\': text_buffer_ += '\\'; break;
        case '/': text_buffer_ += '/'; break;
        case 'b': text_buffer_ += '\b'; break;
        case 'f': text_buffer_ += '\f'; break;
        case 'n': text_buffer_ += '\n'; break;
        case 'r': text_buffer_ += '\r'; break;
        case 't': text_buffer_ += '\t'; break;
        case 'u': {
          char32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            char32_t low;
            if (text_.compare(pos_, 2, "\\u") != 0) return false;
            pos_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(text_buffer_, cp);
          break;
        }
        default: return false;
      }
      run = pos_;
    }
    if (!escaped) {
      out_.append(text_.data() + open, pos_ + 1 - open);
      if (decoded) decoded->assign(text_.data() + open + 1, pos_ - open - 1);
    } else {
      text_buffer_.append(text_.data() + run, pos_ - run);
      append_json_string(out_, text_buffer_);
      if (decoded) decoded->assign(text_buffer_);
    }
    ++pos_;
    return true;
  }

  // A number in the JSON grammar. A whole number that fits 64 bits is an
  // integer, written with the digits it has ("-0" as 0); any other is a
  // double in the writer's shortest form.
  bool number() {
    const size_t start = pos_;
    const bool negative = text_[pos_] == '-';
    if (negative) ++pos_;
    if (at_end() || !is_digit(text_[pos_])) return false;
    if (text_[pos_] == '0') {
      ++pos_;
    } else {
      while (!at_end() && is_digit(text_[pos_])) ++pos_;
    }
    bool whole = true;
    if (!at_end() && text_[pos_] == '.') {
      whole = false;
      if (++pos_ == text_.size() || !is_digit(text_[pos_])) return false;
      while (!at_end() && is_digit(text_[pos_])) ++pos_;
    }
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      whole = false;
      ++pos_;
      if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (at_end() || !is_digit(text_[pos_])) return false;
      while (!at_end() && is_digit(text_[pos_])) ++pos_;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    if (whole) {
      if (!negative) {
        uint64_t value;
        if (const auto read = std::from_chars(first, last, value); read.ec == std::errc() && read.ptr == last) {
          out_.append(first, last);
          return true;
        }
      } else {
        int64_t value;
        if (const auto read = std::from_chars(first, last, value); read.ec == std::errc() && read.ptr == last) {
          if (value == 0)
            out_ += '0';
          else
            out_.append(first, last);
          return true;
        }
      }
    }
    if (plain_decimal(first, last, negative)) return true;
    double value = 0;
    const auto read = std::from_chars(first, last, value);
    if (read.ec == std::errc::result_out_of_range)
      value = read_extreme(first, last);
    else if (read.ec != std::errc() || read.ptr != last)
      return false;
    // The library refuses a number it can only read as infinite.
    if (!std::isfinite(value)) return false;
    append_json_number(out_, value);
    return true;
  }

  // A number with a fraction and no exponent, of at most 15 significant
  // digits and between 1e-5 and 1e15, written without converting it: such
  // a decimal is the shortest that reads back to its double (any two of 15
  // digits or fewer read to different doubles), so the writer's shortest
  // form is its digits without the zeros at either end, laid out as the
  // writer lays them out. False, with nothing written, for any other.
  bool plain_decimal(const char* first, const char* last, bool negative) {
    const char* digits = first + (negative ? 1 : 0);
    const char* point = std::find(digits, last, '.');
    if (point == last || std::find(point, last, 'e') != last || std::find(point, last, 'E') != last) return false;
    // The significant digits run from `lead` to `tail`, skipping the point.
    const char* lead = digits;
    while (lead < last && (*lead == '0' || *lead == '.')) ++lead;
    if (lead == last) {
      out_ += negative ? "-0.0" : "0.0";
      return true;
    }
    const char* tail = last;
    while (tail[-1] == '0' || tail[-1] == '.') --tail;
    const long count = (tail - lead) - (lead < point && point < tail ? 1 : 0);
    // Where the point stands counted from the first significant digit.
    const long place = lead < point ? point - lead : -((lead - point) - 1);
    if (count > 15 || place > 15 || place <= -4) return false;
    if (negative) out_ += '-';
    if (place <= 0) {
      out_ += "0.";
      out_.append(static_cast<size_t>(-place), '0');
      out_.append(lead, tail);
    } else if (place >= count) {
      // A whole number: its digits, zeros up to the point, and ".0".
      for (const char* p = lead; p < tail; ++p)
        if (*p != '.') out_ += *p;
      out_.append(static_cast<size_t>(place - count), '0');
      out_ += ".0";
    } else {
      out_.append(lead, point);
      out_.append(point, tail);
    }
    return true;
  }

  std::string& out_;
  const std::string_view text_;
  size_t pos_ = 0;
  std::vector<Frame> frames_;
  size_t depth_ = 0;
  std::vector<size_t> order_;
  std::string sorted_;
  std::string text_buffer_;
  bool too_deep_ = false;
};

}  // namespace

bool append_sorted_json_text(std::string& out, std::string_view text) {
  const size_t kept = out.size();
  SortedWriter writer(out, text);
  if (writer.write()) return true;
  out.resize(kept);
  if (!writer.too_deep()) return false;
  const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return false;
  out += to_json_text(value);
  return true;
}

}  // namespace kiv
