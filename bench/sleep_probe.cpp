// How far the kit's Sleep overshoots, over the 1..16 ms the frame loop asks for.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "kit.h"

// Calls the kit's Sleep 1600 times, asking for 1..16 ms in turn, and records how far each measured
// wait exceeds the request. It prints the median, 99th percentile and maximum as one table row,
// and exits 0 only when the 99th percentile is at most 1 ms.
int main() {
  constexpr int kCalls = 1600;
  std::vector<double> overshoot_ms;
  overshoot_ms.reserve(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    // Each length from 1 to 16 ms gets exactly 100 of the 1600 calls.
    const auto ms = static_cast<std::uint32_t>(1 + i % 16);
    const auto start = std::chrono::steady_clock::now();
    Sleep(ms);
    const std::chrono::duration<double, std::milli> slept =
        std::chrono::steady_clock::now() - start;
    overshoot_ms.push_back(slept.count() - ms);
  }
  std::sort(overshoot_ms.begin(), overshoot_ms.end());
  auto at = [&](double p) {
    // Truncates to a sorted index: with 1600 samples, p = 0.99 picks index 1583 (0.99 × 1599 =
    // 1583.01).
    return overshoot_ms[static_cast<std::size_t>(p * static_cast<double>(overshoot_ms.size() - 1))];
  };
  std::printf(
      "| Sleep overshoot over %d calls of 1..16 ms: median / p99 / max | %.3f / %.3f / %.3f ms | "
      "p99 <= 1 ms |\n",
      kCalls, at(0.5), at(0.99), overshoot_ms.back());
  return at(0.99) <= 1.0 ? 0 : 1;
}
