// The present's vertical-blank rule on simulated time.
#include "vblank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace {

using kit::vblank::BlankModel;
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
    bool at_once;
  };
  const Case cases[] = {
      {"first present waits for the next start", 5000, false, 0, 0, 17667, false},
      {"first present inside a blank copies at once", 17900, false, 0, 0, 17900, true},
      {"just after a blank, wait a whole period", 18167, false, 0, 0, 34334, false},
      {"at a blank's start, no wait", 34334, false, 0, 0, 34334, true},
      {"gap passed, between blanks: wait for the next", 40000, true, 17667, 0, 51001, false},
      {"blank under way a period after the last copy: copy at once", 34500, true, 17667, 0, 34500,
       true},
      {"too soon: sleep to the gap, then the next start", 20000, true, 17667, 26667, 34334, false},
      {"last copy woke late: the next start is too close, copy 16 ms after it", 30000, true, 19500,
       0, 35500, false},
      {"too soon after a late copy", 20000, true, 19500, 28500, 35500, false},
      {"blank under way but too close to a late copy", 34500, true, 19500, 0, 35500, false},
      {"before the origin: the origin's own start", 400, false, 0, 0, 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Plan p = PlanPresent(tl, c.now, c.has_previous, c.previous_end, kGap);
    EXPECT_EQ(p.gap_end, c.gap_end);
    EXPECT_EQ(p.copy_at, c.copy_at);
    EXPECT_EQ(p.at_once, c.at_once);
  }
}

TEST(VerticalBlank, DisplayPeriodInWholeMillisecondsAndItsGap) {
  struct Case {
    std::uint64_t period_us;
    std::uint32_t period_ms;
    std::uint32_t gap_ms;
  };
  const Case cases[] = {{16667, 16, 9}, {16683, 16, 9}, {16400, 16, 9}, {17100, 17, 10},
                        {6944, 6, 2},   {999, 1, 0},    {0, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period_us);
    EXPECT_EQ(kit::vblank::WholeMilliseconds(c.period_us), c.period_ms);
    EXPECT_EQ(kit::vblank::MinimumGap(kit::vblank::WholeMilliseconds(c.period_us)), c.gap_ms);
  }
}

TEST(BlankModel, StartsOnlyFromASensiblePeriod) {
  struct Case {
    std::uint64_t period;
    bool starts;
  };
  for (const Case c : {Case{16667, true}, Case{0, false}, Case{999, false}, Case{1000, true},
                       Case{1000000, true}, Case{1000001, false}}) {
    SCOPED_TRACE(c.period);
    BlankModel model;
    EXPECT_EQ(model.Start(c.period, 100, 5000000), c.starts);
    EXPECT_EQ(model.known(), c.starts);
  }
}

TEST(BlankModel, CountersOfBlanksFollowTheReportedTimes) {
  BlankModel model;
  ASSERT_TRUE(model.Start(16667, 1000, 10000000));
  struct Case {
    std::uint64_t t;
    std::uint64_t msc;
  };
  const Case cases[] = {{10000000, 1000},         {10000000 + 16666, 1000},
                        {10000000 + 16667, 1001}, {10000000 + 10 * 16667, 1010},
                        {10000000 - 1, 999},      {10000000 - 16667, 999},
                        {10000000 - 16668, 998}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(model.MscAt(c.t), c.msc);
  }
}

TEST(BlankModel, ThePeriodIsRefinedAndAJumpStartsAnew) {
  // Measured a little short at the start; the display's true period is
  // 16,667 µs, and one report in three comes 1 ms late (a timer's grain).
  BlankModel model;
  ASSERT_TRUE(model.Start(16000, 100, 1000000));
  auto ust = [](std::uint64_t msc) {
    return 1000000 + (msc - 100) * 16667 + (msc % 3 == 0 ? 1000 : 0);
  };
  for (std::uint64_t msc = 101; msc <= 130; ++msc) model.Observe(msc, ust(msc));
  EXPECT_EQ(model.period(), 16000u) << "too short a span to measure from";
  EXPECT_EQ(model.MscAt(ust(130) + 16000), 131u);
  for (std::uint64_t msc = 131; msc <= 220; ++msc) model.Observe(msc, ust(msc));
  EXPECT_NEAR(static_cast<double>(model.period()), 16667.0, 20.0);
  EXPECT_EQ(model.measured_period(), 16000u) << "the start-up figure stays";
  EXPECT_EQ(model.MscAt(ust(220) + 10 * 16667), 230u);

  struct Case {
    const char* what;
    std::uint64_t msc, ust;
  };
  const Case jumps[] = {{"far from where it was due", 221, 9000000},
                        {"a counter that went back", 50, 9500000},
                        {"a time that went back", 51, 8000000}};
  for (const Case& c : jumps) {
    SCOPED_TRACE(c.what);
    model.Observe(c.msc, c.ust);
    EXPECT_EQ(model.MscAt(c.ust), c.msc);
    EXPECT_EQ(model.MscAt(c.ust + model.period()), c.msc + 1);
  }
}

// A frame loop on simulated time against a server whose blanks come every
// 16,667 µs and are reported up to 1.5 ms late: every present aims at a later
// blank than the one before, waits at most the gap plus two periods, and the
// loop keeps close to one present per blank.
TEST(BlankModel, PresentsAimAtDistinctBlanksAndKeepUpWithThem) {
  constexpr std::uint64_t kPeriod = 16667;
  auto blank_time = [](std::uint64_t msc) { return msc * kPeriod; };
  BlankModel model;
  ASSERT_TRUE(model.Start(16400, 600, blank_time(600) + 700));
  const std::uint64_t gap = 1000u * kit::vblank::MinimumGap(16);
  std::uint64_t now = blank_time(600) + 3000;
  std::uint64_t last_msc = 0, previous_end = 0, stamp = now;
  int presents = 0;
  const std::uint64_t first = now;
  for (int i = 0; i < 3000; ++i) {
    // The loop: 16 ms from stamp to stamp, drawing and sleeping in between.
    now = std::max(now + 300, stamp + 16000 + static_cast<std::uint64_t>(i % 7) * 50);
    stamp = now;
    const Plan plan = PlanPresent(model.timeline(), now, presents > 0, previous_end, gap);
    const std::uint64_t target = model.Target(plan, now, last_msc);
    ASSERT_GT(target, last_msc) << i;
    // The server copies at the target's blank, or at once where its counter
    // has passed it, and reports late by its timer's grain.
    const std::uint64_t copied = std::max(now, blank_time(target));
    const std::uint64_t reported = copied + static_cast<std::uint64_t>(i * 7919 % 1500);
    const std::uint64_t msc = copied == now ? std::max(target, now / kPeriod) : target;
    ASSERT_LE(reported - now, gap + 2 * kPeriod) << i;
    model.Observe(msc, reported);
    last_msc = msc;
    previous_end = reported;
    now = reported;
    ++presents;
  }
  const double per_second = presents * 1e6 / static_cast<double>(now - first);
  EXPECT_GT(per_second, 55.0);
  EXPECT_LE(per_second, 60.1);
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
