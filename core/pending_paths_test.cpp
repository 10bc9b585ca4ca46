/*
 * Checks the pending list through its public calls: order, exact-byte duplicates and draining
 * first, then the lasting refusal after a callback throws.
 */
#include "core/pending_paths.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kiv {
namespace {

using Paths = std::vector<std::string>;

TEST(PendingOpenKivPaths, KeepsArrivalOrderWithoutDuplicatesAndDrainsOnce) {
  PendingOpenKivPaths pending({"/a.kiv", "/A.kiv", "/a.kiv"});
  EXPECT_TRUE(pending.add({"/b.kiv", "/A.kiv", "/c.kiv"}));
  EXPECT_EQ(*pending.take(), (Paths{"/a.kiv", "/A.kiv", "/b.kiv", "/c.kiv"}));
  EXPECT_EQ(*pending.take(), Paths{});
  // A path already taken is no longer pending, so the same path is accepted again.
  EXPECT_TRUE(pending.add({"/a.kiv"}));
  EXPECT_EQ(*pending.take(), (Paths{"/a.kiv"}));
}

TEST(PendingOpenKivPaths, AHolderThatFailsLeavesTheListUnusable) {
  PendingOpenKivPaths pending({"/a.kiv"});
  EXPECT_THROW(pending.with_paths([](Paths& paths) {
    // The push comes before the throw, so the list really is half-changed when the exception
    // leaves.
    paths.push_back("/half.kiv");
    throw std::runtime_error("holder failed");
  }),
               std::runtime_error);
  EXPECT_FALSE(pending.add({"/b.kiv"}));
  auto taken = pending.take();
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error(), "Pending paths mutex poisoned");
}

}  // namespace
}  // namespace kiv
