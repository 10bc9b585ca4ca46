#pragma once
// Reading a command's JSON arguments by key, with one set of type rules for
// every command: a handler only ever sees values that passed them.

#include <nlohmann/json.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_reader.h"
#include "core/result.h"

namespace kiv {

using json = nlohmann::json;

// A call's arguments as the shell hands them over: the JSON object and, when
// it was read from JSON text, the keys that the text gave twice in one object
// (the object kept the last of each). Any JSON value converts to one.
struct Payload {
  Payload(json value = json::object(), std::vector<JsonPath> repeated_keys = {})
      : value(std::move(value)), repeated_keys(std::move(repeated_keys)) {}
  json value;
  std::vector<JsonPath> repeated_keys;
};

enum class ArgType {
  String,        // required string; null is a type mismatch
  OptString,     // absent or null: no value
  Integer,       // signed 64-bit; fractions and exponents refused
  OptInteger,
  Int32,
  OptInt32,
  OptUint32,     // 0 to 4,294,967,295
  Number,        // any JSON number, as a double
  OptNumber,
  Strings,       // array of strings
  Numbers,       // array of numbers
  Record,        // object read by its record's own reader
  Records,       // array of such objects
  FieldString,   // optional string that tells absent from null
  FieldNumber,   // optional number that tells absent from null
};

// A record argument as its reader sees it: the value, and the record's own
// keys that the call's text gave more than once, in text order.
struct RecordArg {
  const json& value;
  std::vector<std::string> repeated_keys;
  // A reader that has no use for the repeated keys takes the value alone.
  operator const json&() const { return value; }
};

// A record reader checks one JSON value and says why it does not fit.
using RecordReader = std::function<Result<void>(const RecordArg&)>;

struct ArgSpec {
  std::string key;
  ArgType type;
  RecordReader record = {};  // for Record and Records; unset accepts any object
};

// Absent, explicitly null, or a value: for the columns a call may clear.
template <typename T>
struct Field {
  bool present = false;  // the key was in the payload
  std::optional<T> value;  // empty when present and null
};

// The arguments of one call after they passed their specs.
class Args {
 public:
  Args() = default;
  Args(json values) : values_(std::move(values)) {}

  const std::string& str(const std::string& key) const;
  std::optional<std::string> opt_str(const std::string& key) const;
  int64_t integer(const std::string& key) const;
  std::optional<int64_t> opt_integer(const std::string& key) const;
  int32_t int32(const std::string& key) const;
  std::optional<int32_t> opt_int32(const std::string& key) const;
  std::optional<uint32_t> opt_uint32(const std::string& key) const;
  double number(const std::string& key) const;
  std::optional<double> opt_number(const std::string& key) const;
  std::vector<std::string> strings(const std::string& key) const;
  std::vector<double> numbers(const std::string& key) const;
  const json& record(const std::string& key) const;
  // The keys that the call's text gave twice anywhere inside the argument
  // `key`, as paths from that argument ({"input", "0", "fileName"}), for a
  // record whose own reader reads deeper values later.
  std::vector<JsonPath> repeated_keys_under(const std::string& key) const;
  Field<std::string> field_str(const std::string& key) const;
  Field<double> field_number(const std::string& key) const;

 private:
  template <typename V>
  std::optional<V> optional(const std::string& key) const;
  template <typename V>
  Field<V> field(const std::string& key) const;

  json values_ = json::object();  // only the keys that were given and not null
  std::vector<JsonPath> repeated_keys_;  // the payload's, from its root
  friend Result<Args> read_args(std::string_view, const std::vector<ArgSpec>&, Payload);
};

// A value as error texts name it: "integer `3`", "string \"x\"", "map", ...
std::string describe_json_value(const json& value);
// "invalid type: {what the value is}, expected {expected}", the text every
// reader of JSON arguments and records gives for a value of the wrong kind.
Error type_mismatch(const json& value, std::string_view expected);

// Reads the arguments in spec order; the first that fails names its key and
// the command, and no later one is read. Keys not in the specs are ignored.
// The values move from the payload into the arguments, never copied: a copy
// of a deeply nested value would recurse as deep.
Result<Args> read_args(std::string_view command, const std::vector<ArgSpec>& specs, Payload payload);

}  // namespace kiv
