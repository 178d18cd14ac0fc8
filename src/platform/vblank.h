// The vertical-blank rule of PresentBackBuffer, as pure arithmetic on a
// monotonic microsecond clock.
//
// X11 gives us no vertical blank to wait for, so the kit keeps a timeline of
// its own at the display's refresh rate: a blank starts at `origin` and then
// every `period` µs (16,667 at 60 Hz), and lasts `blank` µs from its start.
// Presents copy at blank starts. A copy that woke late may leave the next
// start less than a period after it, so copies also keep `spacing` µs (the
// period in whole milliseconds) from the one before, copying that much
// after the start rather than a whole period later.
#pragma once

#include <cstdint>

namespace kit::vblank {

inline constexpr int kDefaultRefreshRate = 60;  // when the display does not say
inline constexpr std::uint64_t kBlankMicroseconds = 500;

struct Timeline {
  std::uint64_t origin = 0;      // µs at which a blank starts
  std::uint64_t period = 16667;  // µs, at least 1
  std::uint64_t blank = kBlankMicroseconds;
  std::uint64_t spacing = 16000;  // µs between two copies at least
};

constexpr int RefreshRate(int hz) { return hz > 0 ? hz : kDefaultRefreshRate; }

// The refresh period T in whole milliseconds, never below 1.
constexpr std::uint32_t PeriodMilliseconds(int hz) {
  const int period = 1000 / RefreshRate(hz);
  return period >= 1 ? static_cast<std::uint32_t>(period) : 1u;
}

// The refresh period in microseconds, rounded, never below 1.
constexpr std::uint64_t PeriodMicroseconds(int hz) {
  const auto rate = static_cast<std::uint64_t>(RefreshRate(hz));
  const std::uint64_t period = (1000000u + rate / 2) / rate;
  return period >= 1 ? period : 1u;
}

// (2T - 4) / 3 ms with integer division and T in whole ms; 0 when 2T < 4.
constexpr std::uint32_t MinimumGap(std::uint32_t period_ms) {
  return period_ms >= 2 ? (2u * period_ms - 4u) / 3u : 0u;
}

// The first blank start at or after `t` (t at or after the origin).
constexpr std::uint64_t NextStart(const Timeline& tl, std::uint64_t t) {
  const std::uint64_t phase = (t - tl.origin) % tl.period;
  return phase == 0 ? t : t + (tl.period - phase);
}

constexpr bool BlankUnderWay(const Timeline& tl, std::uint64_t t) {
  return (t - tl.origin) % tl.period < tl.blank;
}

// When to copy, waiting from `t` for the next blank's start, for a present
// whose previous copy was made at `previous_copy`: at that start, or later
// where the previous copy woke late and the start would come too soon after
// it.
constexpr std::uint64_t CopyTime(const Timeline& tl, std::uint64_t t, std::uint64_t previous_copy) {
  const std::uint64_t start = NextStart(tl, t);
  const std::uint64_t earliest = previous_copy + tl.spacing;
  return start > earliest ? start : earliest;
}

struct Plan {
  std::uint64_t gap_end = 0;  // sleep in 1 ms steps until then (0: no sleep)
  std::uint64_t copy_at = 0;  // then wait until then, and copy
};

// What a present at `now` does: when fewer than `gap` µs have passed since
// the end of the previous wait (`previous_end`, where the previous copy was
// made; `has_previous` is false for the first present), it sleeps until they
// have and then waits for the next blank's start; otherwise it waits for the
// next start unless a blank is under way, in which case it copies at once.
// Either way the copy keeps the spacing from the previous one.
constexpr Plan PlanPresent(const Timeline& tl, std::uint64_t now, bool has_previous,
                           std::uint64_t previous_end, std::uint64_t gap) {
  Plan plan;
  if (has_previous && now < previous_end + gap) {
    plan.gap_end = previous_end + gap;
    plan.copy_at = CopyTime(tl, plan.gap_end, previous_end);
    return plan;
  }
  plan.copy_at = BlankUnderWay(tl, now) ? now : NextStart(tl, now);
  if (has_previous && plan.copy_at < previous_end + tl.spacing) {
    plan.copy_at = previous_end + tl.spacing;
  }
  return plan;
}

}  // namespace kit::vblank
