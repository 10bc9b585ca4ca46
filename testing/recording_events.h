#pragma once
// An EventSink that keeps what was emitted, for tests.

#include <mutex>
#include <utility>
#include <vector>

#include "core/events.h"

namespace kiv::testing {

class RecordingEvents : public EventSink {
 public:
  void emit(const std::string& name, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(name, payload);
  }
  std::vector<std::pair<std::string, nlohmann::json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

}  // namespace kiv::testing
