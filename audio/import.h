#pragma once
// Importing recordings: the request record, the new audio-only transcript,
// its library copy and its background jobs.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "core/jobs.h"
#include "core/result.h"

namespace kiv {

struct CaseMetadata {
  std::optional<std::string> defendant, prosecutor, victims, judge, places, slang, case_type;
  std::vector<std::string> known_speakers;
};

struct AudioProcessingRequest {
  std::vector<std::string> files;
  CaseMetadata metadata;
  bool copy_source_audio_to_library = false;
  bool skip_trm_background_split = false;
};

// Object or array form; the first fault gives the reader's text.
Result<AudioProcessingRequest> read_audio_processing_request(const nlohmann::json& value);
Result<CaseMetadata> read_case_metadata(const nlohmann::json& value);

// The facts as labelled lines ("Judge: ..."), one per present fact.
std::string case_metadata_text(const CaseMetadata& metadata);

// folder/name, or the first free folder/stem_N.ext.
Result<std::filesystem::path> unique_library_copy_dest(const std::filesystem::path& folder,
                                                       const std::filesystem::path& source);

// The new transcript's identifier; its probe and split or peaks jobs are queued.
Result<std::string> process_audio_files(AppServices& services, const AudioProcessingRequest& request);

// The two job bodies the import queues.
JobOutcome ffprobe_job(JobHandle& handle, const std::string& transcript_id, const std::string& audio_path);
JobOutcome channel_split_job(AppServices& services, JobHandle& handle, const std::string& transcript_id,
                             const std::string& audio_path);

}  // namespace kiv
