#pragma once
// Rebuilding a four-channel transcript's playback files from its recording
// when they have gone, and listing the recordings of a folder.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/command_table.h"
#include "store/transcript.h"

namespace kiv {

// The trimmed source recording when it ends in ".trm" and exists.
std::optional<std::string> trm_source_path_for_repair(const Transcript& transcript);
// Whether a ".trm" transcript is missing any of its playback files.
bool trm_playback_needs_regen(const Transcript& transcript);

// {message, repaired}; the split runs under `cancel`, or under
// `services.stopping` when none is given.
Result<nlohmann::ordered_json> ensure_trm_playback_assets(AppServices& services, const std::string& transcript_id);
Result<nlohmann::ordered_json> ensure_trm_playback_assets(AppServices& services, const std::string& transcript_id,
                                                          const CancelToken& cancel);

// The folder's ".trm" files (any case), sorted.
Result<std::vector<std::string>> list_trm_files_in_directory(const std::string& dir_path);

}  // namespace kiv
