/*
 * Writes JSON values as indented text, always appending to a string the caller owns. One template
 * serves both the sorted and the insertion-ordered value types: it walks containers with an
 * explicit stack and hands scalars to the compact writer's string and double routines or to an
 * integer formatter. The object writer produces the same layout one member at a time, so its
 * caller must alternate key and value and finish with a single close().
 */
#include "sync/pretty_json.h"

#include <charconv>
#include <vector>

#include "core/json_text.h"

namespace kiv {

namespace {

void indent(std::string& out, int level) { out.append(static_cast<size_t>(level) * 2, ' '); }

template <typename Integer>
void append_integer(std::string& out, Integer number) {
  // The longest 64-bit values take 20 characters, sign included, so the conversion cannot run out
  // of room and its error code is not checked.
  char buffer[24];
  auto written = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, written.ptr);
}

template <typename Json>
void append_scalar(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      append_json_string(out, value.template get_ref<const std::string&>());
      return;
    case Json::value_t::number_float: append_json_number(out, value.template get<double>()); return;
    case Json::value_t::number_integer: append_integer(out, value.template get<int64_t>()); return;
    case Json::value_t::number_unsigned:
      append_integer(out, value.template get<uint64_t>());
      return;
    case Json::value_t::boolean: out += value.template get<bool>() ? "true" : "false"; return;
    default: out += "null"; return;  // null; a parsed document holds no other kind
  }
}

// Depth-first with a stack of our own, so that any nesting the readers let
// through is written without deep recursion.
template <typename Json>
void append_pretty(std::string& out, const Json& root, int level) {
  struct Open {
    const Json* container;
    typename Json::const_iterator next;
    bool first;
  };
  std::vector<Open> open;
  const Json* value = &root;
  while (value) {
    // Only containers with something in them are pushed, so a closing bracket below can always
    // take its own line.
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
    while (!open.empty() && !value) {
      Open& top = open.back();
      // The indent level of the top container's members; its closing bracket sits one less. With
      // level 0 and two containers open, members get 4 spaces and the bracket 2.
      const int depth = level + static_cast<int>(open.size());
      if (top.next == top.container->cend()) {
        out += '\n';
        indent(out, depth - 1);
        out += top.container->is_object() ? '}' : ']';
        open.pop_back();
        continue;
      }
      if (!top.first) out += ',';
      top.first = false;
      out += '\n';
      indent(out, depth);
      if (top.container->is_object()) {
        append_json_string(out, top.next.key());
        out += ": ";
      }
      value = &*top.next;
      // Advanced before the value is written, since a nested container may push and reallocate the
      // stack, leaving `top` dangling.
      ++top.next;
    }
  }
}

}  // namespace

void append_pretty_json(std::string& out, const nlohmann::json& value, int level) {
  append_pretty(out, value, level);
}
void append_pretty_json(std::string& out, const nlohmann::ordered_json& value, int level) {
  append_pretty(out, value, level);
}

std::string pretty_json_text(const nlohmann::json& value) {
  std::string out;
  append_pretty(out, value, 0);
  return out;
}

std::string pretty_json_text(const nlohmann::ordered_json& value) {
  std::string out;
  append_pretty(out, value, 0);
  return out;
}

PrettyObjectWriter::PrettyObjectWriter(std::string& out, int level) : out_(out), level_(level) {
  out_ += '{';
}

void PrettyObjectWriter::key(std::string_view key) {
  if (!empty_) out_ += ',';
  empty_ = false;
  out_ += '\n';
  indent(out_, level_ + 1);
  append_json_string(out_, key);
  out_ += ": ";
}

void PrettyObjectWriter::close() {
  // Without any key() call the brace closes on the same line, giving {}.
  if (!empty_) {
    out_ += '\n';
    indent(out_, level_);
  }
  out_ += '}';
}

}  // namespace kiv
