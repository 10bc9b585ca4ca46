/*
 * Turns a job snapshot into the flat JSON object that a client polls. The lookup takes a snapshot
 * from the job manager, checks its kind, then hands it to the converter. The converter reads the
 * snapshot's own fields directly and the payload's through a helper that puts a default in place
 * of what is absent or unfit.
 */
#include "core/audio_prep_view.h"

namespace kiv {

json init_audio_prep_payload() {
  return json{{"error", nullptr}, {"logs", json::array()}, {"result", nullptr}, {"stage", "queued"}};
}

namespace {

std::string_view client_status(JobStatus status) {
  switch (status) {
    case JobStatus::Pending:
    case JobStatus::Running: return "running";
    case JobStatus::Done: return "completed";
    case JobStatus::Failed:
    case JobStatus::Cancelled: return "failed";
  }
  return "failed";
}

// The payload's value under `key`, or `fallback` when the payload is not an
// object, lacks the key, or holds a value `fits` refuses.
json payload_value(const json& payload, const char* key, json fallback,
                   bool (json::*fits)() const = nullptr) {
  if (!payload.is_object()) return fallback;
  auto it = payload.find(key);
  // A null `fits` lets any value through, so "logs" may come out as a plain string, while a
  // "stage" of 3 fails `is_string` and becomes "".
  if (it == payload.end() || (fits && !((*it).*fits)())) return fallback;
  return *it;
}

}  // namespace

json job_snapshot_to_audio_prep_client_json(const JobSnapshot& s) {
  auto time = [](const std::optional<int64_t>& t) { return t ? json(*t) : json(nullptr); };
  const json& payload = s.payload;
  return json{
      {"endedAt", time(s.ended_at)},
      {"error", payload_value(payload, "error", nullptr, &json::is_string)},
      {"jobId", s.id},
      {"kind", to_string(s.kind)},
      {"logs", payload_value(payload, "logs", json::array())},
      {"progressPercent", static_cast<double>(s.pct)},
      {"queuedAt", s.queued_at},
      {"result", payload_value(payload, "result", nullptr)},
      {"stage", payload_value(payload, "stage", "", &json::is_string)},
      {"startedAt", time(s.started_at)},
      {"status", client_status(s.status)},
  };
}

Result<json> get_audio_prep_job(const JobManager& jobs, const std::string& job_id) {
  auto snapshot = jobs.get_snapshot(job_id);
  // The empty check must come first, since the kind is read through the snapshot. A job of another
  // kind gives the same error as an unknown id.
  if (!snapshot || snapshot->kind != JobKind::AudioPrep)
    return err("audio prep job not found: " + job_id);
  return job_snapshot_to_audio_prep_client_json(*snapshot);
}

}  // namespace kiv
