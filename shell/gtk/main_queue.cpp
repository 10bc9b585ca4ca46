#include "shell/gtk/main_queue.h"

#include <glib.h>

namespace kiv {

MainQueue::~MainQueue() { close(); }

void MainQueue::post(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    lock.unlock();
    return;  // `task` is destroyed here, outside the lock: its captures may post again
  }
  tasks_.push_back(std::move(task));
  if (source_ == 0) source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
}

int MainQueue::drain(void* self) {
  auto* queue = static_cast<MainQueue*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue->mutex_);
    batch.swap(queue->tasks_);
    queue->source_ = 0;
  }
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
    // No drain may run on this queue once it is gone.
    if (source_ != 0) g_source_remove(source_);
    source_ = 0;
  }
}

}  // namespace kiv
