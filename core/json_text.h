#pragma once
// JSON text of a command's answer, written in one pass: the same text as the
// JSON library's compact dump, but several times faster on the long texts a
// transcript carries (words, paragraphs, peaks). Invalid UTF-8 becomes U+FFFD.
// Numbers with a fraction take the shortest digits that read back to the same
// double, in the library's layout (1.0, 0.25, 1e+21); the writer keeps its
// own stack, so any depth of nesting is written.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatcher.h"

namespace kiv {

std::string to_json_text(const Value& value);
void append_json_text(std::string& out, const Value& value);
// The same for run-time objects, whose keys are in ascending order.
std::string to_json_text(const nlohmann::json& value);

// One double as the writer puts it; null when it is not finite.
void append_json_number(std::string& out, double number);
// One text as a JSON string, escaped as the writer escapes it.
void append_json_string(std::string& out, std::string_view text);

// An answer written as JSON text ahead of time (a listing kept between
// calls), carried as a binary value of this subtype: the writers above copy
// its bytes as they stand.
inline constexpr std::uint64_t kJsonTextSubtype = 0x4a;
Value json_text_answer(std::string_view text);
// The bytes of such an answer, or nullptr for any other value.
std::vector<std::uint8_t>* json_text_bytes(Value& value);

}  // namespace kiv
