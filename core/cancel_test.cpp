/*
 * Checks how cancellation travels from parent to child, when callbacks run, how dead children are
 * pruned and how a waiter wakes. All but the last test stay on one thread, so callbacks have
 * finished once `cancel` returns and plain counters are enough.
 */
#include "core/cancel.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kiv {
namespace {

using namespace std::chrono_literals;

TEST(CancelToken, AChildIsCancelledWithItsParentNeverTheOtherWayRound) {
  CancelToken parent;
  CancelToken child = parent.child();
  CancelToken grandchild = child.child();
  CancelToken copy = child;

  CancelToken other_child = parent.child();
  other_child.cancel();
  EXPECT_TRUE(other_child.cancelled());
  EXPECT_FALSE(parent.cancelled()) << "a child's cancel stays with the child";
  EXPECT_FALSE(child.cancelled());

  parent.cancel();
  for (const CancelToken* token : {&parent, &child, &grandchild, &copy}) EXPECT_TRUE(token->cancelled());
  // The cancelled parent refuses to adopt the new token, so `child` cancels it directly.
  EXPECT_TRUE(parent.child().cancelled()) << "a child of a cancelled token starts cancelled";
  parent.cancel();  // again: nothing more happens
}

TEST(CancelToken, CallbacksRunOnceAndASubscriptionThatEndedNeverRuns) {
  CancelToken token;
  int kept = 0, dropped = 0, moved = 0;
  token.on_cancel([&] { ++kept; });
  { auto gone = token.subscribe([&] { ++dropped; }); }
  auto subscription = token.subscribe([&] { ++moved; });
  // The move empties `subscription`, so only `held` can still remove the callback.
  CancelToken::Subscription held = std::move(subscription);
  token.cancel();
  token.cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(moved, 1) << "a moved subscription still holds its callback";

  int late = 0;
  token.on_cancel([&] { ++late; });
  auto late_subscription = token.subscribe([&] { ++late; });
  EXPECT_EQ(late, 2) << "on an already cancelled token a callback runs at once";
}

TEST(CancelToken, ChildrenThatAreGoneArePrunedFromTheParent) {
  CancelToken parent;
  std::vector<CancelToken> alive;
  for (int i = 0; i < 100; ++i) alive.push_back(parent.child());
  for (int i = 0; i < 10000; ++i) (void)parent.child();
  // With 100 children alive, a prune leaves 100 entries and sets the next one at 200, so dead
  // children never push the list past 200.
  EXPECT_LE(parent.children_held(), 2 * alive.size() + 1) << "bounded by the children still alive";
  parent.cancel();
  for (const auto& child : alive) EXPECT_TRUE(child.cancelled());
}

TEST(CancelToken, AWaiterWakesWhenAnotherThreadCancels) {
  CancelToken token;
  EXPECT_FALSE(token.wait_for(0ms));
  // The captured copy shares the token's state. Cancelling before the wait begins works too,
  // because the wait tests the flag first.
  std::thread canceller([token] { token.cancel(); });
  EXPECT_TRUE(token.wait_for(60s));
  canceller.join();
}

}  // namespace
}  // namespace kiv
