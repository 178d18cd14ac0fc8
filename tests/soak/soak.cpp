// Runs board-demo in a private X server for a number of minutes with random
// pointer motion inside and outside its window, takes the focus away and
// gives it back, samples its memory every second and ends it with Escape.
//
//   soak <minutes> <board-demo> [its arguments]
//
// The program may be given through a wrapper (valgrind ... board-demo); the
// wrapper must keep the process and report its findings in the exit status.
//
// Passes (exit 0) when the program exits 0, its resident memory grows by at
// most 1 MB after the first 10 s, and no two presents come closer than 16 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "present_log.h"
#include "xvfb_harness.h"

namespace {

using Clock = std::chrono::steady_clock;

long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <minutes> <board-demo> [its arguments]\n", argv[0]);
    return 2;
  }
  const double minutes = std::atof(argv[1]);
  const std::vector<std::string> args(argv + 3, argv + argc);

  std::string error;
  auto server = xh::XServer::Start(&error);
  if (!server) {
    std::fprintf(stderr, "soak: %s\n", error.c_str());
    return 1;
  }
  Display* dpy = server->display();
  const xh::TempDir runtime;
  // Presents are timed inside the program by the preloaded probe: the X
  // server's own timestamps would add its scheduling delays.
  const std::string present_log_path = runtime.path() + "/presents";
  std::vector<xh::EnvOverride> env = {{"DISPLAY", server->name()},
                                      {"SDL_VIDEODRIVER", std::nullopt},
                                      {"XDG_RUNTIME_DIR", runtime.path()}};
  for (const auto& [name, value] : present_log::ProbeEnvironment(present_log_path))
    env.emplace_back(name, value);
  auto child = xh::Child::Spawn(argv[2], args, xh::Environment(env));
  const Window w = xh::FindWindowByPid(dpy, child->pid());
  if (w == 0) {
    std::fprintf(stderr, "soak: no window\n%s", child->Stderr().c_str());
    return 1;
  }

  // A window of our own, away from the program's, to take the focus to.
  const Window other = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 1000, 740, 8, 8, 0, 0, 0);
  XMapWindow(dpy, other);

  std::mt19937 rng(20261214);
  std::uniform_int_distribution<int> rx(-50, 1073), ry(-50, 817);
  std::vector<long> rss;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(minutes * 60.0));
  auto next_sample = start;
  auto next_move = start;
  int focus_changes = 0;
  bool focused = true;
  auto next_focus = start + std::chrono::seconds(7);

  while (Clock::now() < end) {
    const auto now = Clock::now();
    if (now >= next_sample) {
      rss.push_back(ResidentKb(child->pid()));
      next_sample += std::chrono::seconds(1);
    }
    if (now >= next_move) {
      xh::MovePointer(dpy, rx(rng), ry(rng));
      next_move += std::chrono::milliseconds(40);
    }
    if (now >= next_focus) {
      XSetInputFocus(dpy, focused ? other : w, RevertToPointerRoot, CurrentTime);
      focused = !focused;
      ++focus_changes;
      next_focus += focused ? std::chrono::seconds(7) : std::chrono::seconds(2);
    }
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
    }
    XFlush(dpy);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  if (!focused) XSetInputFocus(dpy, w, RevertToPointerRoot, CurrentTime);
  XSync(dpy, False);
  const auto exit = xh::EndWithEscape(dpy, w, *child);

  const present_log::Intervals presents =
      present_log::Summarise(present_log::ReadMilliseconds(present_log_path));
  const long settled = rss.size() > 10 ? rss[10] : rss.back();
  const long peak =
      *std::max_element(rss.begin() + std::min<std::ptrdiff_t>(10, std::ssize(rss) - 1), rss.end());
  const long growth = peak - settled;
  const bool exited_zero = exit && exit->exited && exit->code == 0;

  std::printf("soak: %.1f min, %zu presents, %d focus changes\n", minutes, presents.count + 1,
              focus_changes);
  std::printf("soak: RSS at 10 s %ld kB, peak after %ld kB, growth %ld kB (limit 1024)\n", settled,
              peak, growth);
  std::printf("soak: presents apart min %.2f / median %.2f / p99 %.2f ms (min limit 16)\n",
              presents.min, presents.median, presents.p99);
  std::printf("soak: exit %s\n", exited_zero ? "0" : "not 0");
  if (!exited_zero) std::fprintf(stderr, "%s", child->Stderr().c_str());
  return exited_zero && growth <= 1024 && presents.count > 0 && presents.min >= 16 ? 0 : 1;
}
