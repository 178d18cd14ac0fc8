// The vertical-blank rule of PresentBackBuffer, as pure arithmetic on a
// monotonic microsecond clock.
//
// Blanks start at `origin` and then every `period` µs, and each counts as
// under way for `blank` µs from its start. With the X Present extension the
// origin and period come from the display's own blanks (BlankModel, fed with
// the counter and time of each blank the server reports); without it they
// are a timeline of our own at the display's refresh rate, where a copy that
// woke late may leave the next start less than a period after it, so copies
// there also keep `spacing` µs (the period in whole milliseconds) apart.
#pragma once

#include <cstdint>

namespace kit::vblank {

inline constexpr int kDefaultRefreshRate = 60;  // when the display does not say
inline constexpr std::uint64_t kBlankMicroseconds = 500;

struct Timeline {
  std::uint64_t origin = 0;      // µs at which a blank starts
  std::uint64_t period = 16667;  // µs, at least 1
  std::uint64_t blank = kBlankMicroseconds;
  std::uint64_t spacing = 0;  // µs between two copies at least (0: none)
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

// A measured period in whole milliseconds, never below 1.
constexpr std::uint32_t WholeMilliseconds(std::uint64_t period_us) {
  const std::uint64_t ms = period_us / 1000u;
  return ms >= 1 ? static_cast<std::uint32_t>(ms) : 1u;
}

// (2T - 4) / 3 ms with integer division and T in whole ms; 0 when 2T < 4.
constexpr std::uint32_t MinimumGap(std::uint32_t period_ms) {
  return period_ms >= 2 ? (2u * period_ms - 4u) / 3u : 0u;
}

// How far `t` lies into its refresh period (also before the origin).
constexpr std::uint64_t Phase(const Timeline& tl, std::uint64_t t) {
  if (t >= tl.origin) return (t - tl.origin) % tl.period;
  return (tl.period - (tl.origin - t) % tl.period) % tl.period;
}

// The number of blank starts after the origin up to and including `t`
// (negative before the origin).
constexpr std::int64_t BlankIndex(const Timeline& tl, std::uint64_t t) {
  const std::uint64_t start = t - Phase(tl, t);
  if (start >= tl.origin) return static_cast<std::int64_t>((start - tl.origin) / tl.period);
  return -static_cast<std::int64_t>((tl.origin - start) / tl.period);
}

// The first blank start at or after `t`.
constexpr std::uint64_t NextStart(const Timeline& tl, std::uint64_t t) {
  const std::uint64_t phase = Phase(tl, t);
  return phase == 0 ? t : t + (tl.period - phase);
}

constexpr bool BlankUnderWay(const Timeline& tl, std::uint64_t t) {
  return Phase(tl, t) < tl.blank;
}

// When to copy, waiting from `t` for the next blank's start, for a present
// whose previous copy was made at `previous_copy`: at that start, or later
// where copies keep a spacing and the start would come too soon.
constexpr std::uint64_t CopyTime(const Timeline& tl, std::uint64_t t, std::uint64_t previous_copy) {
  const std::uint64_t start = NextStart(tl, t);
  const std::uint64_t earliest = previous_copy + tl.spacing;
  return start > earliest ? start : earliest;
}

struct Plan {
  std::uint64_t gap_end = 0;  // the gap lasts until then (0: no gap)
  std::uint64_t copy_at = 0;  // then wait until then, and copy
  bool at_once = false;       // a blank is under way: copy now, in it
};

// What a present at `now` does: when fewer than `gap` µs have passed since
// the end of the previous wait (`previous_end`, where the previous copy was
// made; `has_previous` is false for the first present), it waits until they
// have and then for the next blank's start; otherwise it waits for the next
// start unless a blank is under way, in which case it copies at once.
constexpr Plan PlanPresent(const Timeline& tl, std::uint64_t now, bool has_previous,
                           std::uint64_t previous_end, std::uint64_t gap) {
  Plan plan;
  if (has_previous && now < previous_end + gap) {
    plan.gap_end = previous_end + gap;
    plan.copy_at = CopyTime(tl, plan.gap_end, previous_end);
    return plan;
  }
  plan.at_once = BlankUnderWay(tl, now);
  plan.copy_at = plan.at_once ? now : NextStart(tl, now);
  if (has_previous && plan.copy_at < previous_end + tl.spacing) {
    plan.copy_at = previous_end + tl.spacing;
    plan.at_once = false;
  }
  return plan;
}

// The display's blanks as the X server reports them: each report is a blank
// counter (MSC) and the time its blank started (UST, on the same monotonic
// clock). The timeline runs from the latest report at the period, which the
// model measures over ever longer spans from a base report. A report that
// falls far from where the latest one puts it (the window moved to another
// monitor, a mode change, a counter that went back) starts the model anew
// from it, keeping the period.
class BlankModel {
 public:
  // Starts from a measured period and one report; false when the period
  // makes no sense (the model stays empty).
  bool Start(std::uint64_t period, std::uint64_t msc, std::uint64_t ust) {
    if (period < kMinimumPeriod || period > kMaximumPeriod) return false;
    period_ = period;
    measured_ = period;
    Rebase(msc, ust);
    known_ = true;
    return true;
  }

  // Takes in one report.
  void Observe(std::uint64_t msc, std::uint64_t ust) {
    if (!known_ || msc == last_msc_) return;
    if (msc < last_msc_ || ust <= last_ust_) {
      Rebase(msc, ust);
      return;
    }
    const std::uint64_t expected = last_ust_ + (msc - last_msc_) * period_;
    const std::uint64_t off = ust > expected ? ust - expected : expected - ust;
    if (off > period_ / 4) {
      Rebase(msc, ust);
      return;
    }
    last_msc_ = msc;
    last_ust_ = ust;
    const std::uint64_t blanks = msc - base_msc_;
    if (blanks >= kRefineAfter && ust > base_ust_) {
      const std::uint64_t period = (ust - base_ust_) / blanks;
      if (period >= kMinimumPeriod && period <= kMaximumPeriod) period_ = period;
    }
  }

  bool known() const { return known_; }
  // The period measured at the start, and the current estimate.
  std::uint64_t measured_period() const { return measured_; }
  std::uint64_t period() const { return period_; }

  Timeline timeline() const { return Timeline{last_ust_, period_, kBlankMicroseconds, 0}; }

  // The blank a present planned at `now` aims at: the one the plan waits
  // for, or the one under way when it copies at once; never one at or before
  // `last_copy`, the blank of the previous copy (0: none yet).
  std::uint64_t Target(const Plan& plan, std::uint64_t now, std::uint64_t last_copy) const {
    const std::uint64_t target = MscAt(plan.at_once ? now : plan.copy_at);
    return last_copy && target <= last_copy ? last_copy + 1 : target;
  }

  // The counter of the blank that starts at `t` (a start of the timeline),
  // or of the blank under way at `t`.
  std::uint64_t MscAt(std::uint64_t t) const {
    const std::int64_t index = BlankIndex(timeline(), t);
    if (index < 0 && static_cast<std::uint64_t>(-index) > last_msc_) return 0;
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(last_msc_) + index);
  }

 private:
  static constexpr std::uint64_t kMinimumPeriod = 1000;     // 1000 Hz
  static constexpr std::uint64_t kMaximumPeriod = 1000000;  // 1 Hz
  static constexpr std::uint64_t kRefineAfter = 60;

  void Rebase(std::uint64_t msc, std::uint64_t ust) {
    base_msc_ = last_msc_ = msc;
    base_ust_ = last_ust_ = ust;
  }

  bool known_ = false;
  std::uint64_t measured_ = 0;
  std::uint64_t period_ = 0;
  std::uint64_t base_msc_ = 0, base_ust_ = 0;
  std::uint64_t last_msc_ = 0, last_ust_ = 0;
};

}  // namespace kit::vblank
