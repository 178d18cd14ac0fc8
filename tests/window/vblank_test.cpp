// The present's vertical-blank rule on simulated time.
#include "vblank.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using kit::vblank::Plan;
using kit::vblank::PlanPresent;
using kit::vblank::Timeline;

TEST(VerticalBlank, PeriodAndMinimumGapFromTheRefreshRate) {
  struct Case {
    int hz;
    std::uint32_t period;
    std::uint32_t gap;
  };
  const Case cases[] = {
      {60, 16, 9},   // (2*16-4)/3 = 28/3
      {0, 16, 9},    // unknown rate: 60 Hz
      {-5, 16, 9},   // nonsense rate: 60 Hz
      {75, 13, 7},   // 22/3
      {144, 6, 2},   // 8/3
      {500, 2, 0},   // 2T-4 = 0
      {1000, 1, 0},  // 2T < 4 must not wrap around
      {5000, 1, 0},  // faster than 1 ms still gives a usable period
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    EXPECT_EQ(kit::vblank::PeriodForRefreshRate(c.hz), c.period);
    EXPECT_EQ(kit::vblank::MinimumGap(c.period), c.gap);
  }
}

TEST(VerticalBlank, PlanOfAPresent) {
  // Blanks start at 1000, 1016, 1032, ... and last 2 ms here so that "under
  // way" differs from "just starting".
  const Timeline tl{1000, 16, 2};
  struct Case {
    const char* what;
    std::uint32_t now;
    bool has_previous;
    std::uint32_t previous_end;
    std::uint32_t sleep;
    std::uint32_t wait;
  };
  const Case cases[] = {
      {"first present waits for the next blank", 1005, false, 0, 0, 11},
      {"first present inside a blank does not wait", 1017, false, 0, 0, 0},
      {"at a blank's start, no wait", 1032, false, 0, 0, 0},
      {"gap passed, between blanks: wait for the next", 1040, true, 1016, 0, 8},
      {"gap passed exactly (9 ms), inside a blank: no wait", 1025 + 7, true, 1023, 0, 0},
      {"gap passed, blank under way (its 2nd ms): no wait", 1033, true, 1000, 0, 0},
      {"too soon: sleep to the gap, then wait for the next start", 1020, true, 1016, 5, 7},
      {"too soon, sleeping ends inside a blank: wait for the next start", 1014, true, 1008, 3, 15},
      {"too soon, sleeping ends at a blank's start: no wait", 1030, true, 1023, 2, 0},
      {"previous end just now", 1016, true, 1016, 9, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Plan p = PlanPresent(tl, c.now, c.has_previous, c.previous_end);
    EXPECT_EQ(p.sleep, c.sleep);
    EXPECT_EQ(p.wait, c.wait);
  }
}

TEST(VerticalBlank, WrapOfTheClockChangesNothing) {
  // The timeline started 5 ms before the 32-bit clock wraps.
  const Timeline tl{0xFFFFFFFBu, 16, 1};
  // 3 ms after the wrap is 8 ms into the first period.
  EXPECT_EQ(kit::vblank::UntilNextStart(tl, 3u), 8u);
  // Previous wait ended 2 ms before the wrap; 4 ms have passed, so sleep 5.
  const Plan p = PlanPresent(tl, 2u, true, 0xFFFFFFFEu);
  EXPECT_EQ(p.sleep, 5u);
  EXPECT_EQ(p.wait, 4u);  // 7 is 12 ms into its period
  // A previous end far in the "future" (modulo 2^32) just means long ago.
  const Plan late = PlanPresent(tl, 100u, true, 101u);
  EXPECT_EQ(late.sleep, 0u);
}

TEST(VerticalBlank, WaitNeverExceedsOnePeriodAndSleepNeverTheGap) {
  const Timeline tl{12345u, 16, 1};
  for (std::uint32_t now = 0; now < 64; ++now) {
    for (std::uint32_t back = 0; back < 40; ++back) {
      const Plan p = PlanPresent(tl, 0xFFFFFFE0u + now, true, 0xFFFFFFE0u + now - back);
      ASSERT_LE(p.sleep, 9u);
      ASSERT_LT(p.wait, 16u);
      // After the sleep and the wait we stand at a blank's start.
      if (p.sleep > 0 || p.wait > 0) {
        ASSERT_EQ(kit::vblank::Phase(tl, 0xFFFFFFE0u + now + p.sleep + p.wait), 0u);
      }
    }
  }
}

}  // namespace
