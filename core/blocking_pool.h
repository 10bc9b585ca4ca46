#pragma once
// Threads for work that blocks (child processes, decoding, large copies,
// database reads): a task runs on an idle thread, or on a new one when none
// is idle, so a long ffmpeg run never waits behind another or holds a thread
// that answers calls. Threads idle for a while end; shutdown joins them all.
// With a limit of one thread it is a serial lane: one task at a time, in the
// order they were posted.

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace kiv {

class BlockingPool : public boost::asio::execution_context {
 public:
  static constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

  // The pool as an Asio executor, for code that posts its work through one.
  // Work handed to it after shutdown is dropped unrun.
  class executor_type {
   public:
    explicit executor_type(BlockingPool& pool) : pool_(&pool) {}
    boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept { return *pool_; }
    static constexpr boost::asio::execution::blocking_t::never_t query(boost::asio::execution::blocking_t) noexcept {
      return {};
    }
    executor_type require(boost::asio::execution::blocking_t::never_t) const noexcept { return *this; }
    template <typename Function>
    void execute(Function&& f) const {
      // Asio's handlers may be move-only; the pool's tasks are copyable.
      auto held = std::make_shared<std::decay_t<Function>>(std::forward<Function>(f));
      pool_->post([held] { (*held)(); });
    }
    friend bool operator==(const executor_type& a, const executor_type& b) noexcept { return a.pool_ == b.pool_; }
    friend bool operator!=(const executor_type& a, const executor_type& b) noexcept { return a.pool_ != b.pool_; }

   private:
    BlockingPool* pool_;
  };
  executor_type get_executor() { return executor_type(*this); }

  explicit BlockingPool(std::size_t max_threads = kUnlimited,
                        std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
  // Shuts down (below).
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues `task`; false, with the task dropped unrun, once shut down or when
  // no thread at all can be made. A task that throws ends only itself.
  bool post(std::function<void()> task);

  // Refuses new tasks, lets the queued and running ones finish and joins
  // every thread. Safe to call more than once; never from a task.
  void shutdown();

  // Live threads, idle ones included.
  std::size_t threads() const;
  // Threads waiting for a task.
  std::size_t idle_threads() const;

 private:
  struct Worker {
    std::thread thread;
    bool ended = false;
  };
  void work(std::list<Worker>::iterator self);
  // Joins the threads that ended on their own; called without the lock.
  void join_ended();

  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::list<Worker> workers_;
  std::size_t live_ = 0;
  std::size_t idle_ = 0;
  bool closed_ = false;
  std::mutex shutdown_mutex_;
};

}  // namespace kiv
