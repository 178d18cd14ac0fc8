// The millisecond clock and sleeping.
#include <ctime>

#include "kit.h"

std::uint32_t ReadMilliseconds(int) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                  static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(ms);
}

void Sleep(std::uint32_t milliseconds) {
  timespec ts{static_cast<time_t>(milliseconds / 1000u),
              static_cast<long>(milliseconds % 1000u) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}
