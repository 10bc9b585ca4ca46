#pragma once
// The background job manager: runs job bodies on threads of its own, at most
// `limit` at once and in the order they were started, keeps a snapshot of
// every job in memory and sends each change of a snapshot to the page as
// "kiv:job:progress".
//
// A job body is a callable that receives a `JobHandle`, reports stage,
// percentage, log lines and result through it, and returns a JSON value or an
// error text. Cancelling a job cancels its handle's token: a pending job never
// starts, a running body's child processes (run with that token) are
// terminated and the body ends early, and the outcome of a cancelled job is
// not recorded.

#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <mutex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel.h"
#include "core/clock.h"
#include "core/events.h"
#include "core/result.h"

namespace kiv {

using json = nlohmann::json;

enum class JobKind { AudioPrep, Peaks, ChannelSplit, Ffprobe, LibraryCopy, RecipeStep, WhisperxPrediction };
enum class JobStatus { Pending, Running, Done, Failed, Cancelled };

// "audioPrep", "peaks", "channelSplit", "ffprobe", "libraryCopy", "recipeStep",
// "whisperxPrediction".
std::string_view to_string(JobKind kind);
// "pending", "running", "done", "failed", "cancelled".
std::string_view to_string(JobStatus status);
// Done, failed or cancelled.
bool is_finished(JobStatus status);

struct JobSnapshot {
  std::string id;
  std::string transcript_id;  // empty when the starter has none
  JobKind kind = JobKind::Peaks;
  JobStatus status = JobStatus::Pending;
  float pct = 0;  // 0 to 100
  json payload = json::object();  // conventionally "stage", "logs", "result", "error"
  int64_t queued_at = 0;  // milliseconds since the Unix epoch
  std::optional<int64_t> started_at;
  std::optional<int64_t> ended_at;
};

// The snapshot as the page reads it: all nine keys in field order, unset
// times as null.
nlohmann::ordered_json snapshot_json(const JobSnapshot& snapshot);

// Patch null: unchanged; both objects: the patch's keys replace the target's,
// one level deep; otherwise the target becomes the patch.
void merge_payload_into(json& target, const json& patch);

namespace detail {
struct JobRegistry;
}

// What a job body reports through. Every call changes the job's snapshot and
// then emits it; calls for a job that is gone change nothing.
class JobHandle {
 public:
  const std::string& id() const { return id_; }

  // Appends a line to payload "logs" (created as [] when missing).
  void append_log(const std::string& line);
  // Sets payload "result".
  void set_result(json value);
  // Sets payload "error"; the status stays as it is.
  void set_error(const std::string& message);
  // Sets payload "stage" and the percentage, clamped to 0..100.
  void set_stage(const std::string& stage, float pct);
  // Whether the job was cancelled, or the manager is shutting down; a long
  // body stops early when it is.
  bool cancelled() const;
  // Cancelled with the job and when the manager shuts down: the body hands it
  // to its child processes and loops.
  const CancelToken& cancel_token() const { return cancel_; }

 private:
  friend struct detail::JobRegistry;
  JobHandle(std::string id, std::shared_ptr<detail::JobRegistry> registry, CancelToken cancel)
      : id_(std::move(id)), registry_(std::move(registry)), cancel_(std::move(cancel)) {}

  std::string id_;
  std::shared_ptr<detail::JobRegistry> registry_;
  CancelToken cancel_;
};

// The body's outcome: merged into the payload on success, recorded as the
// payload's "error" on failure.
using JobOutcome = Result<json>;
using JobBody = std::function<JobOutcome(JobHandle& handle)>;
// Milliseconds since the Unix epoch, read from any thread; replaceable so
// tests control times.
using JobClock = std::function<int64_t()>;

class JobManager {
 public:
  // Runs at most max(limit, 1) bodies at once on as many threads of its own.
  JobManager(EventSink& events, std::size_t limit, JobClock clock = now_millis);
  // Shuts down (below).
  ~JobManager();
  JobManager(const JobManager&) = delete;
  JobManager& operator=(const JobManager&) = delete;

  std::size_t limit() const { return limit_; }

  // Abandons jobs that have not started, cancels the tokens of the running
  // ones and waits for their bodies to end. The manager stays usable for
  // reading, and a job spawned afterwards (by a body that was still running,
  // say) is recorded as cancelled and never runs. Safe to call more than once.
  void shutdown();
  bool is_shut_down() const { return closed_; }

  // Registers a pending job under `id` (replacing a snapshot of that id),
  // emits it, and starts its task; returns at once with the id.
  std::string spawn_with_id(std::string id, std::string transcript_id, JobKind kind, json payload,
                            JobBody body);
  // The same with the id "job_" + a random UUID and the payload {}.
  std::string spawn(std::string transcript_id, JobKind kind, JobBody body);

  std::optional<JobSnapshot> get_snapshot(const std::string& id) const;
  // Every job of the transcript, in no defined order.
  std::vector<JobSnapshot> list_for_transcript(const std::string& transcript_id) const;
  // Fails with "job not found: {id}" or "job already finished" (done or
  // failed); otherwise marks the job cancelled and cancels its token.
  Result<void> cancel(const std::string& id);

 private:
  std::size_t limit_;
  std::atomic<bool> closed_{false};
  std::once_flag stopped_;
  boost::asio::thread_pool threads_;  // before the registry, which posts to it
  std::shared_ptr<detail::JobRegistry> registry_;
};

// A random UUID, version 4, lower-case hyphenated.
std::string random_uuid_v4();

// The command: the snapshots of a transcript's jobs, [] when it has none.
nlohmann::ordered_json jobs_status(const JobManager& jobs, const std::string& transcript_id);

}  // namespace kiv
