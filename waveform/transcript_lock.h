#pragma once
// Per-transcript locks that keep two peak computations of one kind for one
// transcript apart, first come first served, without parking a thread while
// a caller waits: a waiter is a queued callback, not a blocked thread.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kiv {

class FifoLock : public std::enable_shared_from_this<FifoLock> {
 public:
  // Holding the lock; destroying (or resetting) it hands the lock to the
  // next waiter.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&& other) noexcept;
    ~Guard() { reset(); }
    void reset();
    explicit operator bool() const { return static_cast<bool>(lock_); }

   private:
    friend class FifoLock;
    explicit Guard(std::shared_ptr<FifoLock> lock) : lock_(std::move(lock)) {}
    std::shared_ptr<FifoLock> lock_;
  };
  using Granted = std::function<void(Guard)>;

  // Make locks with std::make_shared: a guard keeps its lock alive.
  FifoLock() = default;
  FifoLock(const FifoLock&) = delete;
  FifoLock& operator=(const FifoLock&) = delete;

  // Queues `granted` behind every earlier caller and returns at once. It runs
  // with the guard on this thread when the lock is free, otherwise on the
  // thread that releases it: keep it short and hand real work to an executor.
  // It must not throw.
  void async_acquire(Granted granted);

  // Waits on the calling thread; only for threads that may block (job threads,
  // which hold their permit while they wait anyway).
  Guard acquire();

  // Callers queued behind the holder.
  std::size_t waiting() const;
  bool held() const;

 private:
  void release();

  mutable std::mutex mutex_;
  bool held_ = false;
  std::deque<Granted> waiters_;
};

// A map from transcript identifier (compared exactly) to its lock. Entries
// are made on first request and never removed: one small entry per
// transcript seen since start.
class TranscriptLocks {
 public:
  std::shared_ptr<FifoLock> lock_for(const std::string& transcript_id);

 private:
  std::mutex mutex_;  // held only for one look-up or insertion
  std::unordered_map<std::string, std::shared_ptr<FifoLock>> locks_;
};

// The process-wide lock of a transcript's channel-peaks computations.
std::shared_ptr<FifoLock> channel_peak_compute_mutex_for(const std::string& transcript_id);

}  // namespace kiv
