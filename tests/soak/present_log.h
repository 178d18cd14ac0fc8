// Reading back what the present probe (present_probe.cpp) noted.
#pragma once

#include <string>
#include <vector>

namespace present_log {

// The environment entries that preload the probe into a program and make it
// log to `log_path`.
std::vector<std::pair<std::string, std::string>> ProbeEnvironment(const std::string& log_path);

// The present times noted in `log_path`, in milliseconds, oldest first.
std::vector<double> ReadMilliseconds(const std::string& log_path);

struct Intervals {
  double min = 0, median = 0, p99 = 0;
  std::size_t count = 0;
};
Intervals Summarise(const std::vector<double>& times_ms);

}  // namespace present_log
