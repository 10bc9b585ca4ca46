/*
 * Checks that a lock passes from holder to waiter in arrival order and that the per-transcript
 * maps keep locks apart. Except in the test with a second thread, everything runs on the test's
 * own thread: releasing a guard calls the next waiter's callback before the release returns, so
 * results can be checked right after it.
 */
#include "waveform/transcript_lock.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace kiv {
namespace {

TEST(FifoLockTest, WaitersAreGrantedInTheOrderTheyAsked) {
  auto lock = std::make_shared<FifoLock>();
  std::vector<int> order;
  // Keeps each guard alive past its callback; otherwise the lock would be free again after each
  // call and nothing would queue.
  std::vector<FifoLock::Guard> held;
  for (int i = 0; i < 4; ++i)
    lock->async_acquire([&, i](FifoLock::Guard guard) {
      order.push_back(i);
      held.push_back(std::move(guard));
    });
  // The first caller holds it at once; the others are queued, not running.
  EXPECT_EQ(order, std::vector<int>{0});
  EXPECT_EQ(lock->waiting(), 3u);

  for (int i = 1; i < 4; ++i) {
    // The next callback appends to held during this reset, so erase must come after it, when the
    // front guard is already empty.
    held.front().reset();  // the holder lets go: the next one in line gets it
    held.erase(held.begin());
    EXPECT_EQ(order.back(), i);
  }
  EXPECT_TRUE(lock->held());
  held.clear();
  EXPECT_FALSE(lock->held());
  EXPECT_EQ(lock->waiting(), 0u);
}

TEST(FifoLockTest, ANewcomerDoesNotOvertakeTheQueueWhenTheHolderReleases) {
  auto lock = std::make_shared<FifoLock>();
  std::vector<std::string> order;
  FifoLock::Guard first, second;
  lock->async_acquire([&](FifoLock::Guard g) { order.push_back("first"); first = std::move(g); });
  lock->async_acquire([&](FifoLock::Guard g) { order.push_back("second"); second = std::move(g); });
  first.reset();
  lock->async_acquire([&](FifoLock::Guard) { order.push_back("third"); });
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
  // The third callback's guard dies as the call ends, so its release runs nested inside this one
  // and finds the queue empty.
  second.reset();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_FALSE(lock->held());  // the third dropped its guard inside the callback
}

TEST(FifoLockTest, MovingAGuardKeepsOneHolder) {
  auto lock = std::make_shared<FifoLock>();
  FifoLock::Guard outer = lock->acquire();
  FifoLock::Guard moved = std::move(outer);
  EXPECT_FALSE(outer);
  EXPECT_TRUE(moved);
  outer.reset();  // an empty guard releases nothing
  EXPECT_TRUE(lock->held());
  moved = FifoLock::Guard();
  EXPECT_FALSE(lock->held());
}

TEST(FifoLockTest, ABlockingWaiterResumesWhenTheHolderReleases) {
  auto lock = std::make_shared<FifoLock>();
  FifoLock::Guard holder = lock->acquire();
  std::promise<void> got_it;
  std::thread waiter([&] {
    FifoLock::Guard mine = lock->acquire();
    got_it.set_value();
  });
  while (lock->waiting() == 0) std::this_thread::yield();
  auto granted = got_it.get_future();
  // The waiter is known to be queued by now, so this tests the handover, not a free lock.
  holder.reset();
  granted.get();
  // The waiter signals before its guard is destroyed; only the join ensures the lock is released.
  waiter.join();
  EXPECT_FALSE(lock->held());
}

TEST(TranscriptLocksTest, OneLockPerIdentifierComparedExactly) {
  TranscriptLocks locks;
  auto a = locks.lock_for("t1");
  EXPECT_EQ(a, locks.lock_for("t1"));
  EXPECT_NE(a, locks.lock_for("t1 "));
  EXPECT_NE(a, locks.lock_for("T1"));

  // Holding one transcript's lock leaves another's free.
  FifoLock::Guard held = a->acquire();
  bool other_granted = false;
  locks.lock_for("t2")->async_acquire([&](FifoLock::Guard) { other_granted = true; });
  EXPECT_TRUE(other_granted);
  EXPECT_EQ(channel_peak_compute_mutex_for("t1"), channel_peak_compute_mutex_for("t1"));
  EXPECT_NE(channel_peak_compute_mutex_for("t1"), a);  // the process-wide map is its own
}

}  // namespace
}  // namespace kiv
