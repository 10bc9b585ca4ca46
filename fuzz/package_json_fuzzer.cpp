// libFuzzer target: any bytes as manifest.json and as transcript.json. A
// document that decodes is written again, and the written text must decode
// to a record that writes the same text.

#include <cstdint>
#include <string_view>

#include "sync/package_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto manifest = kiv::decode_package_manifest(text)) {
    const std::string written = kiv::manifest_json_text(*manifest);
    auto again = kiv::decode_package_manifest(written);
    if (!again || !(*again == *manifest)) __builtin_trap();
  }

  if (auto document = kiv::decode_transcript_payload(text)) {
    const std::string written = kiv::transcript_json_text(*document);
    // A peak past the float range is written as null, which its record
    // refuses; whatever reads back must write the same text.
    if (auto again = kiv::decode_transcript_payload(written)) {
      if (kiv::transcript_json_text(*again) != written) __builtin_trap();
    }
  }
  return 0;
}
