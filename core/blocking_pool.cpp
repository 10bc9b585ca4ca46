#include "core/blocking_pool.h"

#include <system_error>
#include <vector>

namespace kiv {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(max_threads == 0 ? 1 : max_threads), idle_timeout_(idle_timeout) {}

BlockingPool::~BlockingPool() { shutdown(); }

bool BlockingPool::post(std::function<void()> task) {
  join_ended();
  std::unique_lock lock(mutex_);
  if (closed_) return false;
  tasks_.push_back(std::move(task));
  // Every queued task beyond the idle threads gets a thread of its own, up
  // to the limit; the rest wait their turn.
  if (tasks_.size() > idle_ && live_ < max_threads_) {
    auto self = workers_.emplace(workers_.end());
    try {
      self->thread = std::thread([this, self] { work(self); });
      ++live_;
    } catch (const std::system_error&) {
      workers_.erase(self);
      if (live_ == 0) {
        // Nobody would ever run it.
        tasks_.pop_back();
        return false;
      }
    }
  }
  lock.unlock();
  wake_.notify_one();
  return true;
}

void BlockingPool::work(std::list<Worker>::iterator self) {
  std::unique_lock lock(mutex_);
  while (true) {
    if (tasks_.empty()) {
      if (closed_) break;
      ++idle_;
      const bool woken = wake_.wait_for(lock, idle_timeout_, [&] { return closed_ || !tasks_.empty(); });
      --idle_;
      if (!woken) break;  // idle for the whole timeout
      continue;
    }
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // The task's own wrapper reports what failed; the thread lives on.
    }
    task = nullptr;  // its captures go before the lock is taken again
    lock.lock();
  }
  --live_;
  self->ended = true;
}

void BlockingPool::join_ended() {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->ended) {
        ended.push_back(std::move(it->thread));
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& thread : ended) thread.join();
}

void BlockingPool::shutdown() {
  std::lock_guard once(shutdown_mutex_);
  std::list<Worker> all;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    all.swap(workers_);
  }
  wake_.notify_all();
  for (auto& worker : all)
    if (worker.thread.joinable()) worker.thread.join();
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(mutex_);
  return live_;
}

std::size_t BlockingPool::idle_threads() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

}  // namespace kiv
