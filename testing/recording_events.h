#pragma once
// An EventSink that keeps what was emitted, for tests.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "core/events.h"

namespace kiv::testing {

class RecordingEvents : public EventSink {
 public:
  using Event = std::pair<std::string, nlohmann::json>;

  void emit(const std::string& name, const nlohmann::ordered_json& payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.emplace_back(name, nlohmann::json(payload));
      texts_.push_back(payload.dump());
    }
    changed_.notify_all();
  }
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Each payload's JSON text as it was emitted, key order included.
  std::vector<std::string> payload_texts() {
    std::lock_guard lock(mutex_);
    return texts_;
  }

  // Waits until `done(events)` holds. The limit only keeps a broken test
  // from hanging; false means it was reached.
  template <typename Done>
  bool wait_until(Done done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(events_); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<std::string> texts_;
};

}  // namespace kiv::testing
