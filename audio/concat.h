#pragma once
// Joining audio files, in the order given, into one mono 44.1 kHz MP3.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "core/cancel.h"
#include "core/result.h"

namespace kiv {

// One file comes back unchanged; two or more are joined into
// temp/kiv_outputs/kiv_merged_STAMP_TAG.mp3. Inputs of one format go through
// the concat demuxer; mixed formats through the concat filter, which keeps
// every input whole. Result: {file_path, file_size}. Cancelled, it fails
// with kJoinCancelled and leaves neither list nor output behind.
Result<nlohmann::json> concatenate_audio_files(const std::vector<std::string>& file_paths,
                                               const CancelToken& cancel = CancelToken());

inline constexpr const char* kJoinCancelled = "Joining audio files was cancelled";

// One line of the demuxer's list file; refuses a path holding a line feed,
// carriage return or NUL, which would start a directive of its own.
Result<std::string> concat_list_line(const std::string& path);

}  // namespace kiv
