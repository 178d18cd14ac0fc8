/*
 * Reads back the probe's log of raw 8-byte microsecond counts and reduces the gaps between
 * consecutive presents to min, median, 99th percentile and count.
 */
#include "present_log.h"

#include <algorithm>
#include <cstdint>
#include <fstream>

namespace present_log {

std::vector<std::pair<std::string, std::string>> ProbeEnvironment(const std::string& log_path) {
  return {{"LD_PRELOAD", PRESENT_PROBE_PATH}, {"BOARD_PRESENT_LOG", log_path}};
}

std::vector<double> ReadMilliseconds(const std::string& log_path) {
  std::ifstream in(log_path, std::ios::binary);
  std::vector<double> out;
  std::uint64_t us = 0;
  // Only whole 8-byte records in host byte order are read. A trailing partial record makes the
  // read fail and is dropped.
  while (in.read(reinterpret_cast<char*>(&us), sizeof us))
    out.push_back(static_cast<double>(us) / 1000.0);
  return out;
}

Intervals Summarise(const std::vector<double>& times_ms) {
  Intervals s;
  std::vector<double> gaps;
  for (std::size_t i = 1; i < times_ms.size(); ++i) gaps.push_back(times_ms[i] - times_ms[i - 1]);
  // With fewer than two times there are no gaps, so every field stays 0.
  if (gaps.empty()) return s;
  std::sort(gaps.begin(), gaps.end());
  auto at = [&](double p) {
    // Nearest rank over the sorted gaps, index = round(p·(n−1)): with 5 gaps, p = 0.99 gives 3.96
    // + 0.5, truncated to 4, the largest gap.
    return gaps[static_cast<std::size_t>(p * static_cast<double>(gaps.size() - 1) + 0.5)];
  };
  s.min = gaps.front();
  s.median = at(0.5);
  s.p99 = at(0.99);
  s.count = gaps.size();
  return s;
}

}  // namespace present_log
