#include "core/jobs.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "core/events.h"

namespace kiv {

std::string_view to_string(JobKind kind) {
  switch (kind) {
    case JobKind::AudioPrep: return "audioPrep";
    case JobKind::Peaks: return "peaks";
    case JobKind::ChannelSplit: return "channelSplit";
    case JobKind::Ffprobe: return "ffprobe";
    case JobKind::LibraryCopy: return "libraryCopy";
    case JobKind::RecipeStep: return "recipeStep";
    case JobKind::WhisperxPrediction: return "whisperxPrediction";
  }
  return "";
}

std::string_view to_string(JobStatus status) {
  switch (status) {
    case JobStatus::Pending: return "pending";
    case JobStatus::Running: return "running";
    case JobStatus::Done: return "done";
    case JobStatus::Failed: return "failed";
    case JobStatus::Cancelled: return "cancelled";
  }
  return "";
}

bool is_finished(JobStatus status) {
  return status == JobStatus::Done || status == JobStatus::Failed || status == JobStatus::Cancelled;
}

nlohmann::ordered_json snapshot_json(const JobSnapshot& s) {
  using ordered = nlohmann::ordered_json;
  auto time = [](const std::optional<int64_t>& t) { return t ? ordered(*t) : ordered(nullptr); };
  return ordered{{"id", s.id},
              {"transcriptId", s.transcript_id},
              {"kind", to_string(s.kind)},
              {"status", to_string(s.status)},
              {"pct", s.pct},
              {"payload", ordered(s.payload)},
              {"queuedAt", s.queued_at},
              {"startedAt", time(s.started_at)},
              {"endedAt", time(s.ended_at)}};
}

void merge_payload_into(json& target, const json& patch) {
  if (patch.is_null()) return;
  if (target.is_object() && patch.is_object()) {
    for (const auto& [key, value] : patch.items()) target[key] = value;
    return;
  }
  target = patch;
}

std::string random_uuid_v4() {
  uuid_t raw;
  uuid_generate_random(raw);
  char text[37];
  uuid_unparse_lower(raw, text);
  return text;
}

namespace detail {

namespace {

constexpr std::size_t kFinishedKeptPerTranscript = 80;

// Drops the oldest finished snapshots of `transcript_id` beyond the number kept.
void prune_finished(std::unordered_map<std::string, JobSnapshot>& jobs,
                    const std::string& transcript_id) {
  std::vector<std::pair<int64_t, std::string>> finished;
  for (const auto& [id, job] : jobs)
    if (job.transcript_id == transcript_id && is_finished(job.status))
      finished.emplace_back(job.ended_at.value_or(job.queued_at), id);
  if (finished.size() <= kFinishedKeptPerTranscript) return;
  std::stable_sort(finished.begin(), finished.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < finished.size() - kFinishedKeptPerTranscript; ++i)
    jobs.erase(finished[i].second);
}

}  // namespace

// The state shared by the manager, every job task and every handle.
struct JobRegistry : std::enable_shared_from_this<JobRegistry> {
  // One job on its way to the body.
  struct Task {
    std::string id;
    JobBody body;
    CancelToken token;
  };

  JobRegistry(EventSink& events_, JobClock clock_, std::size_t permits,
              boost::asio::thread_pool::executor_type executor_)
      : events(events_), clock(std::move(clock_)), executor(executor_), free_permits(permits) {}

  // Runs `change` on the job map under the lock. An exception thrown there
  // leaves the map in an unknown state, so from then on every operation is
  // skipped and reports nothing.
  template <typename Change>
  bool with_jobs(Change&& change) {
    std::lock_guard lock(mutex);
    if (broken) return false;
    try {
      change(jobs);
      return true;
    } catch (...) {
      broken = true;
      return false;
    }
  }

  // Changes one job's snapshot under the lock; nothing when it is gone.
  template <typename Change>
  void update(const std::string& id, Change&& change) {
    with_jobs([&](auto& map) {
      auto it = map.find(id);
      if (it != map.end()) change(it->second);
    });
  }

  std::optional<JobSnapshot> snapshot(const std::string& id) {
    std::optional<JobSnapshot> copy;
    with_jobs([&](auto& map) {
      auto it = map.find(id);
      if (it != map.end()) copy = it->second;
    });
    return copy;
  }

  void emit(const JobSnapshot& snapshot) {
    try {
      events.emit(kJobProgressEvent, snapshot_json(snapshot));
    } catch (...) {
      // The page missing one event is no reason to stop the job.
    }
  }

  // Emits a copy taken under the lock, after releasing it.
  void emit(const std::string& id) {
    if (auto copy = snapshot(id)) emit(*copy);
  }

  bool is_cancelled(const std::string& id) {
    auto copy = snapshot(id);
    return copy && copy->status == JobStatus::Cancelled;
  }

  // A handle call: change the snapshot, then emit it.
  template <typename Change>
  void report(const std::string& id, Change&& change) {
    update(id, std::forward<Change>(change));
    emit(id);
  }

  // A job's token, from registration until its task ends; a child of the
  // manager's, so shutting down reaches every job.
  CancelToken open_token(const std::string& id) {
    CancelToken token = stopping.child();
    std::lock_guard lock(tokens_mutex);
    tokens.insert_or_assign(id, token);
    return token;
  }

  // Forgets the token, unless a job registered again under the id owns it now.
  void close_token(const std::string& id, const CancelToken& token) {
    std::lock_guard lock(tokens_mutex);
    auto it = tokens.find(id);
    if (it != tokens.end() && it->second == token) tokens.erase(it);
  }

  void cancel_token(const std::string& id) {
    std::optional<CancelToken> token;
    {
      std::lock_guard lock(tokens_mutex);
      auto it = tokens.find(id);
      if (it != tokens.end()) token = it->second;
    }
    // Outside the lock: cancelling runs the token's callbacks.
    if (token) token->cancel();
  }

  // The job task up to the permit: a cancelled job ends here; otherwise it
  // runs now or joins the queue of jobs waiting for a permit, holding no
  // thread while it waits.
  void start_task(Task task) {
    if (is_cancelled(task.id)) return close_token(task.id, task.token);
    {
      std::lock_guard lock(permits_mutex);
      if (free_permits == 0) {
        waiting.push_back(std::move(task));
        return;
      }
      --free_permits;
    }
    run_with_permit(std::move(task));
  }

  // Gives the permit back, or hands it straight to the longest-waiting job.
  void release_permit() {
    std::lock_guard lock(permits_mutex);
    if (waiting.empty()) {
      ++free_permits;
      return;
    }
    auto next = std::move(waiting.front());
    waiting.pop_front();
    boost::asio::post(executor, [self = shared_from_this(), next = std::move(next)]() mutable {
      self->run_with_permit(std::move(next));
    });
  }

  void run_with_permit(Task task) {
    const std::string& id = task.id;
    // Checked and marked under one lock, so a cancel in between cannot be
    // overwritten by "running".
    const int64_t started = clock();
    bool starts = false;
    update(id, [&](JobSnapshot& job) {
      if (job.status == JobStatus::Cancelled) return;
      job.status = JobStatus::Running;
      job.started_at = started;
      starts = true;
    });
    if (!starts) {
      close_token(id, task.token);
      release_permit();
      return;
    }
    emit(id);

    JobOutcome outcome = run_body(id, task.body, task.token);
    close_token(id, task.token);
    release_permit();

    const int64_t ended = clock();
    update(id, [&](JobSnapshot& job) {
      if (job.status == JobStatus::Cancelled) return;
      if (outcome.ok()) {
        job.status = JobStatus::Done;
        job.pct = 100;
        merge_payload_into(job.payload, outcome.value());
      } else {
        job.status = JobStatus::Failed;
        merge_payload_into(job.payload, json{{"error", outcome.error()}});
      }
      job.ended_at = ended;
    });
    emit(id);
  }

  JobOutcome run_body(const std::string& id, JobBody& body, const CancelToken& token) {
    JobHandle handle(id, shared_from_this(), token);
    // A body that throws fails its job rather than the program.
    try {
      return body(handle);
    } catch (const std::exception& e) {
      return err(e.what());
    } catch (...) {
      return err("job body failed");
    }
  }

  EventSink& events;
  JobClock clock;
  boost::asio::thread_pool::executor_type executor;

  std::mutex mutex;
  std::unordered_map<std::string, JobSnapshot> jobs;
  bool broken = false;

  // Cancelled when the manager shuts down.
  CancelToken stopping;
  std::mutex tokens_mutex;
  std::unordered_map<std::string, CancelToken> tokens;

  std::mutex permits_mutex;
  std::size_t free_permits;
  std::deque<Task> waiting;  // in request order
};

}  // namespace detail

void JobHandle::append_log(const std::string& line) {
  registry_->report(id_, [&](JobSnapshot& job) {
    if (job.payload.is_object() && !job.payload.contains("logs")) job.payload["logs"] = json::array();
    if (job.payload.is_object() && job.payload["logs"].is_array()) job.payload["logs"].push_back(line);
  });
}

void JobHandle::set_result(json value) {
  registry_->report(id_, [&](JobSnapshot& job) {
    if (job.payload.is_object()) job.payload["result"] = std::move(value);
  });
}

void JobHandle::set_error(const std::string& message) {
  registry_->report(id_, [&](JobSnapshot& job) {
    if (job.payload.is_object()) job.payload["error"] = message;
  });
}

void JobHandle::set_stage(const std::string& stage, float pct) {
  // NaN is not a percentage: it counts as below 0.
  const float clamped = !(pct >= 0) ? 0 : std::min(pct, 100.0f);
  registry_->report(id_, [&](JobSnapshot& job) {
    job.pct = clamped;
    if (job.payload.is_object())
      job.payload["stage"] = stage;
    else
      job.payload = json{{"stage", stage}};
  });
}

bool JobHandle::cancelled() const { return cancel_.cancelled() || registry_->is_cancelled(id_); }

JobManager::JobManager(EventSink& events, std::size_t limit, JobClock clock)
    : limit_(limit),
      threads_(std::max<std::size_t>(limit, 1)),
      registry_(std::make_shared<detail::JobRegistry>(events, std::move(clock),
                                                      std::max<std::size_t>(limit, 1),
                                                      threads_.get_executor())) {}

JobManager::~JobManager() { shutdown(); }

void JobManager::shutdown() {
  closed_ = true;
  std::call_once(stopped_, [this] {
    // Pending jobs are dropped with the pool's queue; running bodies see
    // their tokens cancelled, so their child processes end now.
    threads_.stop();
    registry_->stopping.cancel();
    threads_.join();
  });
}

std::string JobManager::spawn_with_id(std::string id, std::string transcript_id, JobKind kind,
                                      json payload, JobBody body) {
  JobSnapshot snapshot;
  snapshot.id = id;
  snapshot.transcript_id = std::move(transcript_id);
  snapshot.kind = kind;
  snapshot.payload = std::move(payload);
  snapshot.queued_at = registry_->clock();
  if (closed_) {
    snapshot.status = JobStatus::Cancelled;
    snapshot.ended_at = snapshot.queued_at;
    merge_payload_into(snapshot.payload, json{{"error", "the application is shutting down"}});
  }
  const bool registered = registry_->with_jobs([&](auto& jobs) {
    detail::prune_finished(jobs, snapshot.transcript_id);
    jobs.insert_or_assign(snapshot.id, snapshot);
  });
  if (!registered || closed_) return id;
  registry_->emit(snapshot);
  detail::JobRegistry::Task task{id, std::move(body), registry_->open_token(id)};
  boost::asio::post(threads_, [registry = registry_, task = std::move(task)]() mutable {
    registry->start_task(std::move(task));
  });
  return id;
}

std::string JobManager::spawn(std::string transcript_id, JobKind kind, JobBody body) {
  return spawn_with_id("job_" + random_uuid_v4(), std::move(transcript_id), kind, json::object(),
                       std::move(body));
}

std::optional<JobSnapshot> JobManager::get_snapshot(const std::string& id) const {
  return registry_->snapshot(id);
}

std::vector<JobSnapshot> JobManager::list_for_transcript(const std::string& transcript_id) const {
  std::vector<JobSnapshot> found;
  registry_->with_jobs([&](auto& jobs) {
    for (const auto& [id, job] : jobs)
      if (job.transcript_id == transcript_id) found.push_back(job);
  });
  return found;
}

Result<void> JobManager::cancel(const std::string& id) {
  // The status is checked and changed under one lock, so a job that finishes
  // meanwhile is reported as finished instead of being turned into cancelled.
  enum { Missing, Finished, Cancelled } outcome = Missing;
  const int64_t now = registry_->clock();
  registry_->with_jobs([&](auto& jobs) {
    auto it = jobs.find(id);
    if (it == jobs.end()) return;
    JobSnapshot& job = it->second;
    if (job.status == JobStatus::Done || job.status == JobStatus::Failed) {
      outcome = Finished;
      return;
    }
    job.status = JobStatus::Cancelled;
    job.ended_at = now;
    outcome = Cancelled;
  });
  if (outcome == Missing) return err("job not found: " + id);
  if (outcome == Finished) return err("job already finished");
  registry_->emit(id);
  // The status is already cancelled when the body's child process ends, so
  // its outcome is never recorded.
  registry_->cancel_token(id);
  return {};
}

nlohmann::ordered_json jobs_status(const JobManager& jobs, const std::string& transcript_id) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& snapshot : jobs.list_for_transcript(transcript_id))
    list.push_back(snapshot_json(snapshot));
  return list;
}

}  // namespace kiv
