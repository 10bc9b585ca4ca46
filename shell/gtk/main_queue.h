#pragma once
// One FIFO queue into the GTK main loop. Async replies and events both go
// through it, so everything a job reports reaches the page in order.

#include <deque>
#include <functional>
#include <mutex>

namespace kiv {

class MainQueue {
 public:
  // Safe from any thread; `task` runs later on the main loop.
  void post(std::function<void()> task);

 private:
  static int drain(void* self);

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
};

}  // namespace kiv
