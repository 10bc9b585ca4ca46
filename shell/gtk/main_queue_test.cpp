#include "shell/gtk/main_queue.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace kiv {
namespace {

// Runs what the default main loop has ready, as one turn of the window's loop.
void run_loop_once() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(MainQueue, TasksFromAnyThreadRunOnTheLoopInPostOrder) {
  MainQueue queue;
  std::vector<int> ran;
  queue.post([&] { ran.push_back(1); });
  std::thread([&] { queue.post([&] { ran.push_back(2); }); }).join();
  queue.post([&] { ran.push_back(3); });
  EXPECT_TRUE(ran.empty()) << "nothing runs before the loop turns";
  run_loop_once();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(MainQueue, AfterTheLoopEndedRepliesAreDroppedAndTheQueueMayGo) {
  auto queue = std::make_unique<MainQueue>();
  auto reply = std::make_shared<int>(0);  // stands for what a reply holds
  bool ran = false;
  queue->post([&ran, reply] { ran = true; });
  queue->close();
  EXPECT_EQ(reply.use_count(), 1) << "a task still queued is dropped at close";
  std::thread([&] { queue->post([&ran, reply] { ran = true; }); }).join();
  EXPECT_EQ(reply.use_count(), 1) << "a task posted after close is dropped at once";
  queue.reset();
  // The idle source the first post scheduled must be gone with the queue:
  // otherwise this turn of the loop would drain a queue that no longer exists.
  run_loop_once();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace kiv
