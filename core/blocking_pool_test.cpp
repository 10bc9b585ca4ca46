/*
 * Exercises the pool's growth, its idle timeout, the serial lane and shutdown using real threads.
 * Latches hold tasks at known points, so thread counts are read while they cannot change. What a
 * latch cannot signal, such as a thread going idle or ending, is polled for instead.
 */
#include "core/blocking_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <set>
#include <vector>

namespace kiv {
namespace {

using namespace std::chrono_literals;

// Waits until `condition` holds; the bound only keeps a broken pool from
// hanging the test.
template <typename Condition>
bool eventually(Condition condition) {
  // 6000 rounds of 10 ms give at least 60 seconds, followed by one last check after the final
  // sleep.
  for (int i = 0; i < 6000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

TEST(BlockingPool, GrowsAThreadForEveryTaskThatFindsNoIdleOne) {
  BlockingPool pool;
  constexpr int kTasks = 6;
  std::latch all_running(kTasks);
  std::latch release(1);
  for (int i = 0; i < kTasks; ++i)
    ASSERT_TRUE(pool.post([&] {
      all_running.count_down();
      release.wait();
    }));
  // Every task blocks until all of them run: only as many threads get there.
  all_running.wait();
  EXPECT_EQ(pool.threads(), static_cast<std::size_t>(kTasks));
  release.count_down();

  // Without this wait the next post could find too few idle threads and start a seventh. With six
  // idle, one queued task does not exceed them, so no thread is added.
  ASSERT_TRUE(eventually([&] { return pool.idle_threads() == kTasks; }));
  std::latch again(1);
  ASSERT_TRUE(pool.post([&] { again.count_down(); }));
  again.wait();
  EXPECT_EQ(pool.threads(), static_cast<std::size_t>(kTasks)) << "an idle thread takes the next task";
}

TEST(BlockingPool, IdleThreadsEndAndNewOnesComeWhenNeeded) {
  BlockingPool pool(BlockingPool::kUnlimited, 20ms);
  std::latch done(3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.post([&] { done.count_down(); }));
  done.wait();
  EXPECT_TRUE(eventually([&] { return pool.threads() == 0; })) << "idle threads end after the timeout";
  std::latch later(1);
  ASSERT_TRUE(pool.post([&] { later.count_down(); }));
  later.wait();
}

TEST(BlockingPool, ALaneOfOneThreadRunsTasksOneAtATimeInPostOrder) {
  BlockingPool lane(1, 5ms);
  std::mutex mutex;
  std::vector<int> order;
  std::set<std::thread::id> threads_at_once;
  std::atomic<int> running{0}, most{0};
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(lane.post([&, i] {
      // Two overlapping tasks would raise `running` to 2, and `most` would keep that value.
      most = std::max(most.load(), ++running);
      if (i % 50 == 0) std::this_thread::sleep_for(10ms);  // lets the thread idle out between bursts
      std::lock_guard lock(mutex);
      order.push_back(i);
      --running;
    }));
  }
  // Joining the worker also makes it sound to read `order` below without the mutex.
  lane.shutdown();
  ASSERT_EQ(order.size(), 200u) << "queued tasks run before shutdown returns";
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(most.load(), 1);
}

TEST(BlockingPool, ShutdownWaitsForRunningTasksAndRefusesNewOnes) {
  BlockingPool pool;
  std::latch started(1);
  std::atomic<bool> finished{false};
  ASSERT_TRUE(pool.post([&] {
    started.count_down();
    std::this_thread::sleep_for(50ms);
    finished = true;
  }));
  // An exception that left the thread's function would terminate the process; the worker catches
  // it and goes on.
  ASSERT_TRUE(pool.post([] { throw std::runtime_error("a task that fails ends only itself"); }));
  // Makes sure shutdown meets a task that is already running, not one still queued.
  started.wait();
  pool.shutdown();
  EXPECT_TRUE(finished) << "joined, not abandoned";
  EXPECT_EQ(pool.threads(), 0u);
  bool ran = false;
  EXPECT_FALSE(pool.post([&] { ran = true; }));
  EXPECT_FALSE(ran);
  // The first call took over the worker list, so this one finds nothing to join.
  pool.shutdown();
}

}  // namespace
}  // namespace kiv
