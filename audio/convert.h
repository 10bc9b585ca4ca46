#pragma once
// Conversion of one audio file to a mono 44.1 kHz MP3 with short fades.

#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>

#include "core/cancel.h"
#include "core/result.h"

namespace kiv {

// With a transcript the MP3 goes to its "converted" folder as STEM.mp3 (a
// repeated conversion replaces it); without one to temp/kiv_outputs as
// STEM_STAMP_TAG.mp3. `taken` holds paths the caller already owns: a name in
// it gets a "_2", "_3", ... suffix so two inputs of one stem stay apart.
// Result: {file_path, file_size, metadata{channels, codec, duration,
// original_file_size, sample_rate}}. Cancelled, it fails with
// kConvertCancelled and removes what the encode had written.
Result<nlohmann::json> convert_to_mp3(const std::string& file_path,
                                      const std::optional<std::string>& transcript_id,
                                      const std::set<std::string>* taken = nullptr,
                                      const CancelToken& cancel = CancelToken());

inline constexpr const char* kConvertCancelled = "Converting to MP3 was cancelled";

// The afade filter: fade in over 0.25 s and, when the duration is known and
// longer than 0.6 s, out over 0.25 s ending 0.05 s before the end.
std::string fade_filter(double duration);

}  // namespace kiv
