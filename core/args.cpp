/*
 * Checks a call's JSON arguments against the command's specs and keeps those that pass for typed
 * access. read_args looks up each spec's key, lets check_value judge the value by its ArgType, and
 * moves it into Args; a failure at any step returns an error that names the key and the command.
 * The accessors convert without checking ranges again, so a handler has to ask for a key with the
 * accessor that matches its spec.
 */
#include "core/args.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace kiv {

// How a mismatching value reads in an error: its kind and, for scalars, its text.
std::string describe_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean `" + value.dump() + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case json::value_t::number_float: return "floating point `" + value.dump() + "`";
    // Bytes that are not UTF-8 are replaced here; dump's default would throw while the error is
    // being put together.
    case json::value_t::string: return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "unexpected value";
  }
}

Error type_mismatch(const json& value, std::string_view expected) {
  return err("invalid type: " + describe_json_value(value) + ", expected " + std::string(expected));
}

namespace {

Error mismatch(const json& value, const char* expected) { return type_mismatch(value, expected); }

std::string describe(const json& value) { return describe_json_value(value); }

// For a value of the right kind outside its range: 2147483648 for an Int32 reads "invalid value:
// integer `2147483648`, expected i32", where a string would read "invalid type".
Error out_of_range(const json& value, const char* expected) {
  return err("invalid value: " + describe(value) + ", expected " + expected);
}

// Whole numbers only as written without fraction or exponent.
Result<void> check_integer(const json& v, int64_t min, uint64_t max, const char* expected) {
  // Has to come first, because is_number_integer() is true for unsigned values too, and
  // 9223372036854775808 read as int64_t would turn negative.
  if (v.is_number_unsigned()) {
    if (v.get<uint64_t>() > max) return out_of_range(v, expected);
    return {};
  }
  if (v.is_number_integer()) {
    int64_t n = v.get<int64_t>();
    // A signed value may also be zero or above when the JSON was built in code, so the upper bound
    // is checked here as well. The cast happens only once n is known not to be negative.
    if (n < min || (n >= 0 && static_cast<uint64_t>(n) > max)) return out_of_range(v, expected);
    return {};
  }
  return mismatch(v, expected);
}

// The keys given twice directly inside the object at `object`.
std::vector<std::string> keys_repeated_in(const std::vector<JsonPath>& repeated, const JsonPath& object) {
  std::vector<std::string> keys;
  for (const auto& path : repeated) {
    // Exactly one step longer than the object's path: for {"settings"}, {"settings", "email"}
    // gives "email", while {"settings", "nested", "x"} belongs to a deeper object. The length test
    // also keeps std::equal within the path.
    if (path.size() == object.size() + 1 && std::equal(object.begin(), object.end(), path.begin()))
      keys.push_back(path.back());
  }
  return keys;
}

// Judges a value that is present. Null gets no special treatment here, so read_args must deal with
// it beforehand for the optional types.
Result<void> check_value(const ArgSpec& spec, const json& v, const std::vector<JsonPath>& repeated) {
  switch (spec.type) {
    case ArgType::String:
    case ArgType::OptString:
    case ArgType::FieldString:
      if (!v.is_string()) return mismatch(v, "a string");
      return {};
    case ArgType::Integer:
    case ArgType::OptInteger:
      return check_integer(v, std::numeric_limits<int64_t>::min(),
                           std::numeric_limits<int64_t>::max(), "i64");
    case ArgType::Int32:
    case ArgType::OptInt32:
      return check_integer(v, std::numeric_limits<int32_t>::min(),
                           std::numeric_limits<int32_t>::max(), "i32");
    case ArgType::OptUint32:
      return check_integer(v, 0, std::numeric_limits<uint32_t>::max(), "u32");
    case ArgType::Number:
    case ArgType::OptNumber:
    case ArgType::FieldNumber:
      if (!v.is_number()) return mismatch(v, "f64");
      return {};
    case ArgType::Strings:
      if (!v.is_array()) return mismatch(v, "a sequence");
      for (const auto& element : v)
        if (!element.is_string()) return mismatch(element, "a string");
      return {};
    case ArgType::Numbers:
      if (!v.is_array()) return mismatch(v, "a sequence");
      for (const auto& element : v)
        if (!element.is_number()) return mismatch(element, "f64");
      return {};
    case ArgType::Record:
      // A reader replaces the built-in check altogether, so it is also handed values that are not
      // objects and has to refuse them itself.
      if (spec.record) return spec.record(RecordArg{v, keys_repeated_in(repeated, {spec.key})});
      if (!v.is_object()) return mismatch(v, "a map");
      return {};
    case ArgType::Records:
      if (!v.is_array()) return mismatch(v, "a sequence");
      for (size_t i = 0; i < v.size(); ++i) {
        const json& element = v[i];
        // Repeated keys are looked up by the element's index written as text: the second element
        // of "chunks" has the path {"chunks", "1"}. The first element refused ends the check.
        auto checked = spec.record
                           ? spec.record(RecordArg{element, keys_repeated_in(repeated, {spec.key, std::to_string(i)})})
                           : (element.is_object() ? Result<void>() : mismatch(element, "a map"));
        if (!checked) return checked;
      }
      return {};
  }
  return err("unknown argument type");
}

// Types for which an absent key or a null is accepted. A new ArgType counts as required until it
// is listed here.
bool is_optional(ArgType type) {
  switch (type) {
    case ArgType::OptString:
    case ArgType::OptInteger:
    case ArgType::OptInt32:
    case ArgType::OptUint32:
    case ArgType::OptNumber:
    case ArgType::FieldString:
    case ArgType::FieldNumber:
      return true;
    default:
      return false;
  }
}

bool tells_null_apart(ArgType type) {
  return type == ArgType::FieldString || type == ArgType::FieldNumber;
}

}  // namespace

Result<Args> read_args(std::string_view command, const std::vector<ArgSpec>& specs, Payload payload) {
  Args args;
  const std::string name(command);
  for (const auto& spec : specs) {
    auto fail = [&](const std::string& cause) {
      return err("invalid args `" + spec.key + "` for command `" + name + "`: " + cause);
    };
    json* value = nullptr;
    // A payload that is not an object, such as [], is treated as having no keys: required
    // arguments are reported missing and optional ones are skipped.
    if (payload.value.is_object()) {
      auto it = payload.value.find(spec.key);
      if (it != payload.value.end()) value = &*it;
    }
    if (!value) {
      if (is_optional(spec.type)) continue;
      return fail("command " + name + " missing required key " + spec.key);
    }
    // Must precede check_value, which would refuse the null as a type mismatch.
    if (value->is_null() && is_optional(spec.type)) {
      // The stored null is what lets field() tell "clear this" from "not given"; for the other
      // optional types both cases leave no entry.
      if (tells_null_apart(spec.type)) args.values_[spec.key] = nullptr;
      continue;
    }
    if (auto checked = check_value(spec, *value, payload.repeated_keys); !checked) return fail(checked.error());
    // Moving leaves null in the payload, so a record reader must not hold on to the reference it
    // was given.
    args.values_[spec.key] = std::move(*value);
  }
  // Only after the loop, since check_value reads these paths for each spec.
  args.repeated_keys_ = std::move(payload.repeated_keys);
  return args;
}

// Refers into this Args, so it is valid no longer than the object is. A key that is not there
// makes at() throw; optional arguments go through the opt_ accessors instead.
const std::string& Args::str(const std::string& key) const {
  return values_.at(key).get_ref<const std::string&>();
}

// Null counts as no value too, since a Field type or an Args built straight from JSON can hold
// one.
template <typename V>
std::optional<V> Args::optional(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end() || it->is_null()) return std::nullopt;
  return it->get<V>();
}

// Absent gives present = false, null gives present with an empty value, and anything else gives
// present with the value.
template <typename V>
Field<V> Args::field(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return {};
  if (it->is_null()) return {true, std::nullopt};
  return {true, it->get<V>()};
}

std::optional<std::string> Args::opt_str(const std::string& key) const { return optional<std::string>(key); }
int64_t Args::integer(const std::string& key) const { return values_.at(key).get<int64_t>(); }
std::optional<int64_t> Args::opt_integer(const std::string& key) const { return optional<int64_t>(key); }
// get<int32_t>() narrows without a check, so the range rests on the key having an Int32 spec.
int32_t Args::int32(const std::string& key) const { return values_.at(key).get<int32_t>(); }
std::optional<int32_t> Args::opt_int32(const std::string& key) const { return optional<int32_t>(key); }
std::optional<uint32_t> Args::opt_uint32(const std::string& key) const { return optional<uint32_t>(key); }
double Args::number(const std::string& key) const { return values_.at(key).get<double>(); }
std::optional<double> Args::opt_number(const std::string& key) const { return optional<double>(key); }

std::vector<std::string> Args::strings(const std::string& key) const {
  return values_.at(key).get<std::vector<std::string>>();
}

std::vector<double> Args::numbers(const std::string& key) const {
  return values_.at(key).get<std::vector<double>>();
}

// By reference, so that a deeply nested record is not copied.
const json& Args::record(const std::string& key) const { return values_.at(key); }

// Unlike keys_repeated_in, this takes any depth and drops the leading key: {"request", "input",
// "0"} becomes {"input", "0"}. A path of one step means the argument itself was given twice, and
// is left out.
std::vector<JsonPath> Args::repeated_keys_under(const std::string& key) const {
  std::vector<JsonPath> under;
  for (const auto& path : repeated_keys_)
    if (path.size() > 1 && path.front() == key) under.emplace_back(path.begin() + 1, path.end());
  return under;
}
Field<std::string> Args::field_str(const std::string& key) const { return field<std::string>(key); }
Field<double> Args::field_number(const std::string& key) const { return field<double>(key); }

}  // namespace kiv
