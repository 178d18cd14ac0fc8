// The present's vertical-blank rule on simulated time.
#include "vblank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace {

using kit::vblank::Plan;
using kit::vblank::PlanPresent;
using kit::vblank::Timeline;

TEST(VerticalBlank, PeriodsAndMinimumGapFromTheRefreshRate) {
  struct Case {
    int hz;
    std::uint32_t period_ms;
    std::uint64_t period_us;
    std::uint32_t gap_ms;
  };
  const Case cases[] = {
      {60, 16, 16667, 9},  // (2*16-4)/3 = 28/3
      {0, 16, 16667, 9},   // unknown rate: 60 Hz
      {-5, 16, 16667, 9},  // nonsense rate: 60 Hz
      {75, 13, 13333, 7},  // 22/3
      {144, 6, 6944, 2},   // 8/3
      {500, 2, 2000, 0},   // 2T-4 = 0
      {1000, 1, 1000, 0},  // 2T < 4 must not wrap around
      {5000, 1, 200, 0},   // faster than 1 ms still gives a usable period
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    EXPECT_EQ(kit::vblank::PeriodMilliseconds(c.hz), c.period_ms);
    EXPECT_EQ(kit::vblank::PeriodMicroseconds(c.hz), c.period_us);
    EXPECT_EQ(kit::vblank::MinimumGap(c.period_ms), c.gap_ms);
  }
}

TEST(VerticalBlank, PlanOfAPresent) {
  // Blanks start at 1000, 17667, 34334, 51001 µs and last 500 µs; copies keep
  // 16 ms apart; the gap is 9 ms.
  const Timeline tl{1000, 16667, 500, 16000};
  constexpr std::uint64_t kGap = 9000;
  struct Case {
    const char* what;
    std::uint64_t now;
    bool has_previous;
    std::uint64_t previous_end;
    std::uint64_t gap_end;
    std::uint64_t copy_at;
  };
  const Case cases[] = {
      {"first present waits for the next start", 5000, false, 0, 0, 17667},
      {"first present inside a blank copies at once", 17900, false, 0, 0, 17900},
      {"just after a blank, wait a whole period", 18167, false, 0, 0, 34334},
      {"at a blank's start, no wait", 34334, false, 0, 0, 34334},
      {"gap passed, between blanks: wait for the next", 40000, true, 17667, 0, 51001},
      {"blank under way a period after the last copy: copy at once", 34500, true, 17667, 0, 34500},
      {"too soon: sleep to the gap, then the next start", 20000, true, 17667, 26667, 34334},
      {"last copy woke late: the next start is too close, copy 16 ms after it", 30000, true, 19500,
       0, 35500},
      {"too soon after a late copy", 20000, true, 19500, 28500, 35500},
      {"blank under way but too close to a late copy", 34500, true, 19500, 0, 35500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Plan p = PlanPresent(tl, c.now, c.has_previous, c.previous_end, kGap);
    EXPECT_EQ(p.gap_end, c.gap_end);
    EXPECT_EQ(p.copy_at, c.copy_at);
  }
}

TEST(VerticalBlank, CopiesKeepTheirSpacingEvenWhenWakingLate) {
  // A loop that asks to present about every 16 ms, as the frame loop does, on
  // a 60 Hz timeline, and whose copies wake up to 3 ms late: no copy comes
  // within 16 ms of the one before, and no wait exceeds the gap plus one
  // period.
  const Timeline tl{0, 16667, 500, 16000};
  std::uint64_t previous_copy = 0;
  bool has_previous = false;
  std::uint64_t ask = 100;
  for (int i = 0; i < 5000; ++i) {
    const std::uint64_t now = has_previous ? std::max(ask, previous_copy) : ask;
    const Plan p = PlanPresent(tl, now, has_previous, previous_copy, 9000);
    ASSERT_GE(p.copy_at, now);
    ASSERT_LE(p.copy_at - now, 9000u + 16667u);
    const std::uint64_t copied = p.copy_at + (static_cast<std::uint64_t>(i) * 7919u) % 3000u;
    if (has_previous) {
      ASSERT_GE(copied - previous_copy, 16000u) << i;
    }
    previous_copy = copied;
    has_previous = true;
    ask = now + 16000 + static_cast<std::uint64_t>(i % 977);
  }
}

}  // namespace
