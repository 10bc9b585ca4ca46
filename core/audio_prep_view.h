#pragma once
// The audio-preparation job as the page polls it: a flat view of its
// snapshot in the page's words ("completed" for done, `progressPercent` for
// the percentage), and the payload such a job starts with.

#include <nlohmann/json.hpp>
#include <string>

#include "core/jobs.h"
#include "core/result.h"

namespace kiv {

// {"error": null, "logs": [], "result": null, "stage": "queued"}
json init_audio_prep_payload();

// The eleven keys of the view; missing or mistyped payload keys give their
// defaults. The kind is not looked at.
json job_snapshot_to_audio_prep_client_json(const JobSnapshot& snapshot);

// The command: the view of an "audioPrep" job, or "audio prep job not found: {id}".
Result<json> get_audio_prep_job(const JobManager& jobs, const std::string& job_id);

}  // namespace kiv
