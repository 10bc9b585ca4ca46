#pragma once
// JSON text of a command's answer, written in one pass: the same text as the
// JSON library's compact dump, but several times faster on the long texts a
// transcript carries (words, paragraphs, peaks). Invalid UTF-8 becomes U+FFFD.
// Numbers with a fraction take the shortest digits that read back to the same
// double, in the library's layout (1.0, 0.25, 1e+21); the writer keeps its
// own stack, so any depth of nesting is written.

#include <nlohmann/json.hpp>

#include <string>

#include "core/dispatcher.h"

namespace kiv {

std::string to_json_text(const Value& value);
void append_json_text(std::string& out, const Value& value);
// The same for run-time objects, whose keys are in ascending order.
std::string to_json_text(const nlohmann::json& value);

// One double as the writer puts it; null when it is not finite.
void append_json_number(std::string& out, double number);

}  // namespace kiv
