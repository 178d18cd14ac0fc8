// The millisecond clock and sleeping.
#include <cerrno>
#include <ctime>

#include "kit.h"
#include "kit_internal.h"

namespace kit {

std::uint64_t MonotonicMicroseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

void SleepUntilMicroseconds(std::uint64_t deadline) {
  const timespec ts{static_cast<time_t>(deadline / 1000000u),
                    static_cast<long>(deadline % 1000000u) * 1000L};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace kit

std::uint32_t ReadMilliseconds(int) {
  return static_cast<std::uint32_t>(kit::MonotonicMicroseconds() / 1000u);
}

void Sleep(std::uint32_t milliseconds) {
  timespec ts{static_cast<time_t>(milliseconds / 1000u),
              static_cast<long>(milliseconds % 1000u) * 1000000L};
  // A signal cuts the sleep short; sleep on for what is left.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
