#pragma once
// Cutting audio: a whole file into fixed-length MP3 chunks, or one time
// range (optionally one channel) into a 48 kHz mono WAV.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <vector>
#include <string>

#include "core/result.h"

namespace kiv {

// {dir, files (in chunk order), segmentSeconds}; 600 s when no length is given.
Result<nlohmann::ordered_json> segment_audio_file(const std::string& file_path,
                                                  std::optional<uint32_t> segment_seconds,
                                                  const std::optional<std::string>& transcript_id);

// Chunk files in the order ffmpeg numbered them (chunk_999 before chunk_1000).
void sort_chunk_paths(std::vector<std::filesystem::path>& chunks);

// The WAV's path: temp/kiv_seg_START_END_TAG.wav.
Result<std::string> extract_audio_segment(const std::string& file_path, double start_sec, double end_sec,
                                          std::optional<int32_t> channel_index);

}  // namespace kiv
