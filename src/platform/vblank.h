// The vertical-blank rule of PresentBackBuffer, as pure arithmetic on the
// 32-bit millisecond clock.
//
// X11 gives us no vertical blank to wait for, so the kit keeps a timeline of
// its own: a blank starts at `origin` and then every `period` ms, and each
// blank lasts `blank` ms from its start (1 ms at run time, which is about a
// real display's blanking interval at 60 Hz). All arithmetic is modulo 2^32,
// so a wrap of the clock changes nothing; only the relative time since
// `origin` wrapping (after 49.7 days) shifts the timeline's phase once.
#pragma once

#include <cstdint>

namespace kit::vblank {

struct Timeline {
  std::uint32_t origin = 0;   // clock reading at which a blank starts
  std::uint32_t period = 16;  // whole milliseconds, at least 1
  std::uint32_t blank = 1;    // blank length in ms, 1..period
};

// T in whole milliseconds for a refresh rate in Hz; 60 Hz when unknown (0 or
// negative). Never below 1.
constexpr std::uint32_t PeriodForRefreshRate(int hz) {
  const int rate = hz > 0 ? hz : 60;
  const int period = 1000 / rate;
  return period >= 1 ? static_cast<std::uint32_t>(period) : 1u;
}

// (2T - 4) / 3 with integer division; 0 when 2T < 4.
constexpr std::uint32_t MinimumGap(std::uint32_t period) {
  return period >= 2 ? (2u * period - 4u) / 3u : 0u;
}

// Where `now` lies within its period, 0..period-1.
constexpr std::uint32_t Phase(const Timeline& tl, std::uint32_t now) {
  return (now - tl.origin) % tl.period;
}

// Milliseconds from `now` to the start of the next blank; 0 when one starts
// exactly at `now`.
constexpr std::uint32_t UntilNextStart(const Timeline& tl, std::uint32_t now) {
  const std::uint32_t phase = Phase(tl, now);
  return phase == 0 ? 0u : tl.period - phase;
}

constexpr bool BlankUnderWay(const Timeline& tl, std::uint32_t now) {
  return Phase(tl, now) < tl.blank;
}

struct Plan {
  std::uint32_t sleep = 0;  // ms to sleep (in 1 ms steps) before the wait
  std::uint32_t wait = 0;   // then ms to wait for the blank's start
};

// What a present at `now` does. `previous_end` is the clock reading at the
// end of the previous present's wait; `has_previous` is false for the first
// present, which never sleeps.
constexpr Plan PlanPresent(const Timeline& tl, std::uint32_t now, bool has_previous,
                           std::uint32_t previous_end) {
  const std::uint32_t gap = MinimumGap(tl.period);
  const std::uint32_t since = now - previous_end;
  Plan plan;
  if (has_previous && since < gap) {
    plan.sleep = gap - since;
    plan.wait = UntilNextStart(tl, now + plan.sleep);
  } else if (!BlankUnderWay(tl, now)) {
    plan.wait = UntilNextStart(tl, now);
  }
  return plan;
}

}  // namespace kit::vblank
