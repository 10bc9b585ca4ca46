/*
 * Turns a JSON record, written as an object or as an array, into one pointer per field in the
 * order of `fields`, which the typed getters then read by index. The pointers lead into the value
 * given to `read`, so that value must outlive the result and stay unchanged. Getters report a bad
 * value as an error text.
 */
#include "core/record_reader.h"

#include <limits>

#include "core/args.h"

namespace kiv {

Result<RecordFields> RecordFields::read(const nlohmann::json& value, const char* record,
                                        const std::vector<RecordField>& fields,
                                        const std::vector<std::string>& repeated_keys,
                                        std::optional<size_t> array_min) {
  RecordFields out;
  if (value.is_object()) {
    // Only the record's own fields count: other keys are ignored, repeated or not.
    for (const auto& key : repeated_keys) {
      // A parsed object keeps one value per key, so repeats can only be learned from
      // `repeated_keys`.
      for (const auto& field : fields)
        if (key == field.key) return err("duplicate field `" + key + "`");
    }
    for (const auto& field : fields) {
      auto it = value.find(field.key);
      if (it == value.end()) {
        if (field.required) return err(std::string("missing field `") + field.key + "`");
        // The empty slot keeps later fields at their own index.
        out.values_.push_back(nullptr);
      } else {
        out.values_.push_back(&*it);
      }
    }
    return out;
  }
  if (value.is_array()) {
    // Without `array_min` the length must match exactly. With three fields and a minimum of 2, one
    // element fails here, two or three pass, and four fail at the next check.
    const size_t least = array_min.value_or(fields.size());
    if (value.size() < least || (!array_min && value.size() != fields.size()))
      return err("invalid length " + std::to_string(value.size()) + ", expected struct " + record +
                 " with " + std::to_string(fields.size()) + " elements");
    if (value.size() > fields.size())
      return err("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    for (const auto& element : value) out.values_.push_back(&element);
    // Pads omitted trailing fields with null pointers, so every field index stays valid.
    out.values_.resize(fields.size(), nullptr);
    return out;
  }
  return type_mismatch(value, std::string("struct ") + record);
}

Result<std::string> RecordFields::text(size_t i) const {
  const auto* v = values_[i];
  if (!v || !v->is_string()) return type_mismatch(v ? *v : nlohmann::json(), "a string");
  return v->get<std::string>();
}

Result<std::optional<std::string>> RecordFields::optional_text(size_t i) const {
  const auto* v = values_[i];
  // An absent field and an explicit null both read as no value.
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return type_mismatch(*v, "a string");
  return std::optional<std::string>(v->get<std::string>());
}

Result<int32_t> RecordFields::int32(size_t i) const {
  const auto* v = values_[i];
  if (v && v->is_number_integer()) {
    // Unsigned values are compared as uint64_t, since 18446744073709551615 read as int64_t would
    // become -1 and pass.
    if (v->is_number_unsigned() ? v->get<uint64_t>() <= uint64_t(std::numeric_limits<int32_t>::max())
                                : (v->get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                                   v->get<int64_t>() <= std::numeric_limits<int32_t>::max()))
      return static_cast<int32_t>(v->get<int64_t>());
    return err("invalid value: " + describe_json_value(*v) + ", expected i32");
  }
  return type_mismatch(v ? *v : nlohmann::json(), "i32");
}

Result<double> RecordFields::number(size_t i) const {
  const auto* v = values_[i];
  if (!v || !v->is_number()) return type_mismatch(v ? *v : nlohmann::json(), "f64");
  return v->get<double>();
}

}  // namespace kiv
