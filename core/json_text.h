#pragma once
// JSON text of a command's answer, written in one pass: the same text as the
// JSON library's compact dump, but several times faster on the long texts a
// transcript carries (words, paragraphs, peaks). Invalid UTF-8 becomes U+FFFD.

#include <string>

#include "core/dispatcher.h"

namespace kiv {

std::string to_json_text(const Value& value);
void append_json_text(std::string& out, const Value& value);

}  // namespace kiv
