#pragma once
// One FIFO queue into the GTK main loop. Async replies and events both go
// through it, so everything a job reports reaches the page in order.

#include <deque>
#include <functional>
#include <mutex>

namespace kiv {

class MainQueue {
 public:
  MainQueue() = default;
  // Closes (below).
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Safe from any thread; `task` runs later on the main loop, or is dropped
  // unrun once the queue is closed.
  void post(std::function<void()> task);

  // When the main loop has ended: the tasks still queued and every later one
  // are dropped unrun (a dropped reply answers nobody; a dropped dialog
  // request answers as cancelled), so nothing waits for the loop or touches
  // the window that is going away. On the main thread.
  void close();

 private:
  static int drain(void* self);

  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  unsigned source_ = 0;  // the idle source that will drain, when one is scheduled
  bool closed_ = false;
};

}  // namespace kiv
