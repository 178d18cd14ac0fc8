// Runs board-demo in a private X server for a number of minutes with random
// pointer motion inside and outside its window, takes the focus away and
// gives it back, samples its memory every second and ends it with Escape.
//
//   soak <minutes> <board-demo> [its arguments]
//
// The program may be given through a wrapper (valgrind ... board-demo); the
// wrapper must keep the process and report its findings in the exit status.
//
// Presents are watched from outside, as the X server completes them on the
// program's window (PresentCompleteNotify, selected from its creation on).
// Passes (exit 0) when the program exits 0, its resident memory grows by at
// most 1 MB after the first 10 s, presents were seen, no blank (MSC) saw two
// of them and every one was completed as a copy.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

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
  xh::NewWindowWatch new_windows(dpy);
  if (!new_windows.ok()) {
    std::fprintf(stderr, "soak: the X server has no Present extension\n");
    return 1;
  }
  auto child = xh::Child::Spawn(argv[2], args,
                                xh::Environment({{"DISPLAY", server->name()},
                                                 {"SDL_VIDEODRIVER", std::nullopt},
                                                 {"XDG_RUNTIME_DIR", runtime.path()}}));
  if (!child) {
    std::fprintf(stderr, "soak: cannot run %s\n", argv[2]);
    return 1;
  }
  const auto presents = new_windows.WatchPid(child->pid());
  const Window w = xh::FindWindowByPid(dpy, child->pid());
  if (!presents || w == 0) {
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
  auto next_poll = start;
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
    if (now >= next_poll) {
      presents->Poll();
      next_poll += std::chrono::milliseconds(100);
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

  presents->Poll();
  const xh::PresentSummary seen = presents->Summary();
  const long settled = rss.size() > 10 ? rss[10] : rss.back();
  const long peak =
      *std::max_element(rss.begin() + std::min<std::ptrdiff_t>(10, std::ssize(rss) - 1), rss.end());
  const long growth = peak - settled;
  const bool exited_zero = exit && exit->exited && exit->code == 0;

  std::printf("soak: %.1f min, %zu presents, %d focus changes\n", minutes, seen.presents,
              focus_changes);
  std::printf("soak: RSS at 10 s %ld kB, peak after %ld kB, growth %ld kB (limit 1024)\n", settled,
              peak, growth);
  if (seen.presents > 1) {
    std::printf("soak: presents apart min %.2f / median %.2f / p99 %.2f ms\n", seen.interval_min_ms,
                seen.interval_median_ms, seen.interval_p99_ms);
  }
  std::printf("soak: blanks with two presents %zu, presents not copied %zu (limits 0)\n",
              seen.doubled_blanks, seen.not_copy);
  std::printf("soak: exit %s\n", exited_zero ? "0" : "not 0");
  if (!exited_zero) std::fprintf(stderr, "%s", child->Stderr().c_str());
  if (seen.presents == 0) std::fprintf(stderr, "soak: no present completions seen\n");
  return exited_zero && growth <= 1024 && seen.presents > 0 && seen.doubled_blanks == 0 &&
                 seen.not_copy == 0
             ? 0
             : 1;
}
