#include "waveform/transcript_lock.h"

#include <future>

namespace kiv {

FifoLock::Guard& FifoLock::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    reset();
    lock_ = std::move(other.lock_);
  }
  return *this;
}

void FifoLock::Guard::reset() {
  if (auto lock = std::move(lock_)) lock->release();
}

void FifoLock::async_acquire(Granted granted) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (held_) {
      waiters_.push_back(std::move(granted));
      return;
    }
    held_ = true;
  }
  granted(Guard(shared_from_this()));
}

FifoLock::Guard FifoLock::acquire() {
  std::promise<Guard> granted;
  auto ready = granted.get_future();
  async_acquire([&granted](Guard guard) { granted.set_value(std::move(guard)); });
  return ready.get();
}

void FifoLock::release() {
  Granted next;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    // The lock passes straight to the next waiter; it is never free in
    // between, so a newcomer cannot overtake the queue.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next(Guard(shared_from_this()));
}

std::size_t FifoLock::waiting() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return waiters_.size();
}

bool FifoLock::held() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return held_;
}

std::shared_ptr<FifoLock> TranscriptLocks::lock_for(const std::string& transcript_id) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto& lock = locks_[transcript_id];
  if (!lock) lock = std::make_shared<FifoLock>();
  return lock;
}

std::shared_ptr<FifoLock> channel_peak_compute_mutex_for(const std::string& transcript_id) {
  // Never destroyed: a job still running at exit may ask for its lock.
  static auto* locks = new TranscriptLocks;
  return locks->lock_for(transcript_id);
}

}  // namespace kiv
