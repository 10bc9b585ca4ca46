// libFuzzer target: any bytes as a ZIP archive. Opening may fail; what opens
// is read entry by entry, whole and as text, and must never crash, hang or
// hand the sink more than the entry declares.

#include <cstdint>
#include <string>

#include "core/zip.h"

namespace {

// Enough to reach every decoder state; past it the sink stops the read, so
// a highly compressed entry cannot turn one input into minutes.
constexpr uint64_t kReadLimit = uint64_t(4) << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto reader = kiv::ZipReader::open_bytes(std::string(reinterpret_cast<const char*>(data), size));
  if (!reader) return 0;
  for (const auto& entry : reader->entries()) {
    uint64_t delivered = 0;
    auto read = reader->read(entry.name, [&](std::string_view block) -> kiv::Result<void> {
      delivered += block.size();
      if (delivered > entry.size) __builtin_trap();  // more than the entry declares
      if (delivered > kReadLimit) return kiv::err("enough");
      return {};
    });
    (void)read;
    auto text = reader->read_text(entry.name, 64 * 1024);
    (void)text;
  }
  return 0;
}
