#pragma once
// SipHash-1-3 with both keys zero, over a text's bytes followed by 0xFF: the
// hash that names a recording's split folder, so the same recording always
// lands in the same folder.

#include <cstdint>
#include <string_view>

namespace kiv {

uint64_t siphash13(std::string_view bytes);
uint64_t split_folder_hash(std::string_view path);

}  // namespace kiv
