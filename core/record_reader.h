#pragma once
// Reading a record from JSON the way every stored or exchanged record is
// read: an object by key (other keys ignored, required keys must be there),
// or an array of its values in declaration order.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace kiv {

struct RecordField {
  const char* key;
  bool required;
};

class RecordFields {
 public:
  // Fails with "duplicate field `k`" for the first of `repeated_keys` (the
  // keys the record's text gave twice) that is a field, "missing field `k`",
  // "invalid length N, expected struct R with M elements" or "invalid type:
  // ..., expected struct R". An array gives all M values, or, when
  // `array_min` is given, at least that many (the rest absent) and at most
  // M ("invalid length N, expected fewer elements in array").
  static Result<RecordFields> read(const nlohmann::json& value, const char* record,
                                   const std::vector<RecordField>& fields,
                                   const std::vector<std::string>& repeated_keys = {},
                                   std::optional<size_t> array_min = std::nullopt);

  size_t size() const { return values_.size(); }
  // The raw value of field `i`; null when absent.
  const nlohmann::json* value(size_t i) const { return values_[i]; }

  // The typed value of field `i`; type errors read "invalid type: ..., expected ...".
  Result<std::string> text(size_t i) const;
  Result<std::optional<std::string>> optional_text(size_t i) const;
  Result<int32_t> int32(size_t i) const;
  Result<double> number(size_t i) const;

 private:
  std::vector<const nlohmann::json*> values_;  // null when absent
};

}  // namespace kiv
