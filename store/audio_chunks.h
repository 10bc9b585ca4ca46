#pragma once
// The chunk files of a transcript's audio, each a stretch of the global
// timeline on one track (table `audio_chunks`).

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "store/db.h"

namespace kiv {

struct AudioChunkInsert {
  int32_t channel_index = 0;  // -1: the mixed track
  int32_t chunk_index = 0;
  std::string file_path;
  double global_start_sec = 0;
  double global_end_sec = 0;
  double duration_sec = 0;
  std::optional<std::string> source_file;
};

struct AudioChunkRow {
  std::string id;
  std::string transcript_id;
  int32_t channel_index = 0;
  int32_t chunk_index = 0;
  std::string file_path;
  double global_start_sec = 0;
  double global_end_sec = 0;
  double duration_sec = 0;
  std::optional<std::string> source_file;
  std::optional<std::string> created_at;
};

// Reads one chunk: an object by key, or an array of the seven values.
// `repeated_keys` are the keys its text gave twice, refused when they are fields.
Result<AudioChunkInsert> read_audio_chunk_insert(const nlohmann::json& value,
                                                 const std::vector<std::string>& repeated_keys = {});
nlohmann::ordered_json to_json(const AudioChunkInsert& chunk);
nlohmann::ordered_json to_json(const AudioChunkRow& row);

// Creates the table and its index when missing.
Result<void> ensure_audio_chunks_table(Db& db);

// Replaces the transcript's chunk list, all or nothing.
Result<void> save_audio_chunks(const std::string& transcript_id, const std::vector<AudioChunkInsert>& chunks);
// The list by track then position; when any chunk file is gone the whole
// list is dropped and an empty one returned.
Result<std::vector<AudioChunkRow>> get_audio_chunks(const std::string& transcript_id);

}  // namespace kiv
