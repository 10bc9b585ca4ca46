#include "core/pending_paths.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

using Paths = std::vector<std::string>;

TEST(PendingOpenKivPaths, KeepsArrivalOrderWithoutDuplicatesAndDrainsOnce) {
  PendingOpenKivPaths pending;
  EXPECT_EQ(pending.add({"/a.kiv", "/b.kiv", "/a.kiv"}), (Paths{"/a.kiv", "/b.kiv"}));
  EXPECT_EQ(pending.add({"/b.kiv", "/c.kiv"}), (Paths{"/c.kiv"}));
  EXPECT_EQ(pending.take(), (Paths{"/a.kiv", "/b.kiv", "/c.kiv"}));
  EXPECT_EQ(pending.take(), Paths{});
  EXPECT_EQ(pending.add({"/a.kiv"}), (Paths{"/a.kiv"}));
}

}  // namespace
}  // namespace kiv
