#pragma once
// Cutting audio: a whole file into fixed-length MP3 chunks, or one time
// range (optionally one channel) into a 48 kHz mono WAV.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <vector>
#include <string>

#include "core/cancel.h"
#include "core/result.h"

namespace kiv {

// {dir, files (in chunk order), segmentSeconds}; 600 s when no length is
// given. Cancelled, it fails with kSegmentCancelled and removes its folder.
Result<nlohmann::ordered_json> segment_audio_file(const std::string& file_path,
                                                  std::optional<uint32_t> segment_seconds,
                                                  const std::optional<std::string>& transcript_id,
                                                  const CancelToken& cancel = CancelToken());

inline constexpr const char* kSegmentCancelled = "Cutting audio into chunks was cancelled";

// Chunk files in the order ffmpeg numbered them (chunk_999 before chunk_1000).
void sort_chunk_paths(std::vector<std::filesystem::path>& chunks);

// The WAV's path: temp/kiv_seg_START_END_TAG.wav. Cancelled, it fails with
// kExtractCancelled and leaves no WAV.
Result<std::string> extract_audio_segment(const std::string& file_path, double start_sec, double end_sec,
                                          std::optional<int32_t> channel_index,
                                          const CancelToken& cancel = CancelToken());

inline constexpr const char* kExtractCancelled = "Extracting the audio segment was cancelled";

}  // namespace kiv
