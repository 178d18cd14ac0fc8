// A probe for measuring presents from outside the program: preloaded
// (LD_PRELOAD) into board-demo, it notes the monotonic time of every
// SDL_UpdateWindowSurface call, the start of each copy into the window, as
// 8-byte microsecond counts appended to the file named by
// BOARD_PRESENT_LOG. Not part of the program: it costs it nothing unless
// preloaded.
#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace {

using UpdateFn = int (*)(SDL_Window*);

int LogFd() {
  static const int fd = [] {
    const char* path = std::getenv("BOARD_PRESENT_LOG");
    return path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600) : -1;
  }();
  return fd;
}

}  // namespace

extern "C" int SDL_UpdateWindowSurface(SDL_Window* window) {
  static const auto real = reinterpret_cast<UpdateFn>(dlsym(RTLD_NEXT, "SDL_UpdateWindowSurface"));
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const std::uint64_t us = static_cast<std::uint64_t>(ts.tv_sec) * 1000000u +
                           static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
  if (const int fd = LogFd(); fd >= 0) {
    [[maybe_unused]] const auto written = write(fd, &us, sizeof us);
  }
  return real ? real(window) : -1;
}
