#pragma once
// The background job manager: runs at most `limit` jobs at once and reports
// every change of a job to the page.

#include <cstddef>

namespace kiv {

class EventSink;

class JobManager {
 public:
  JobManager(EventSink& events, std::size_t limit) : events_(events), limit_(limit) {}

  std::size_t limit() const { return limit_; }

 private:
  EventSink& events_;
  std::size_t limit_;
};

}  // namespace kiv
