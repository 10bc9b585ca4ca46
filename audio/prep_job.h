#pragma once
// The audio-preparation job: several files of one transcript become one MP3
// in the background (".trm" and ".m4a" converted, others taken as they are,
// then joined).

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/jobs.h"
#include "core/result.h"

namespace kiv {

// Registers the job ("prep_" + UUID) and returns {"jobId": id} at once.
Result<nlohmann::json> start_audio_prep_job(JobManager& jobs, const std::vector<std::string>& file_paths,
                                            const std::optional<std::string>& transcript_id);

// The body, for a job already running.
JobOutcome audio_prep_job(JobHandle& handle, const std::vector<std::string>& file_paths,
                          const std::optional<std::string>& transcript_id, const std::string& queued_at);

}  // namespace kiv
