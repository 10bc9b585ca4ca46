/*
 * Checks rfc3339_utc on one base time with four different fractions added, and on the epoch
 * itself.
 */
#include "core/clock.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

TEST(Rfc3339Utc, WritesTheOffsetAndOnlyTheFractionDigitsNeeded) {
  using namespace std::chrono;
  const auto base = system_clock::time_point(seconds(1765829400));  // 2025-12-15T20:10:00Z
  // The 1500 microseconds are 1,500,000 ns, no whole number of milliseconds, so six digits appear.
  // The 7 ns case needs a clock that ticks in nanoseconds.
  struct Case { nanoseconds extra; const char* text; };
  for (auto [extra, text] : {Case{nanoseconds(0), "2025-12-15T20:10:00+00:00"},
                             Case{milliseconds(5), "2025-12-15T20:10:00.005+00:00"},
                             Case{microseconds(1500), "2025-12-15T20:10:00.001500+00:00"},
                             Case{nanoseconds(7), "2025-12-15T20:10:00.000000007+00:00"}})
    EXPECT_EQ(rfc3339_utc(base + duration_cast<system_clock::duration>(extra)), text);
  EXPECT_EQ(rfc3339_utc(system_clock::time_point(seconds(0))), "1970-01-01T00:00:00+00:00");
}

}  // namespace
}  // namespace kiv
