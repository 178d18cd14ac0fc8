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
#include <X11/extensions/Xdamage.h>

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
  auto child = xh::Child::Spawn(argv[2], args,
                                xh::Environment({{"DISPLAY", server->name()},
                                                 {"SDL_VIDEODRIVER", {}},
                                                 {"XDG_RUNTIME_DIR", runtime.path()}}));
  const Window w = xh::FindWindowByPid(dpy, child->pid());
  if (w == 0) {
    std::fprintf(stderr, "soak: no window\n%s", child->Stderr().c_str());
    return 1;
  }

  // A window of our own, away from the program's, to take the focus to.
  const Window other = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 1000, 740, 8, 8, 0, 0, 0);
  XMapWindow(dpy, other);

  int damage_event = 0, damage_error = 0;
  XDamageQueryExtension(dpy, &damage_event, &damage_error);
  const Damage damage = XDamageCreate(dpy, w, XDamageReportNonEmpty);
  XSync(dpy, False);

  std::mt19937 rng(20261214);
  std::uniform_int_distribution<int> rx(-50, 1073), ry(-50, 817);
  std::vector<long> rss;
  std::vector<double> presents_ms;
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
      if (ev.type == damage_event + XDamageNotify) {
        presents_ms.push_back(
            static_cast<double>(reinterpret_cast<const XDamageNotifyEvent&>(ev).timestamp));
        XDamageSubtract(dpy, damage, None, None);
      }
    }
    XFlush(dpy);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  if (!focused) XSetInputFocus(dpy, w, RevertToPointerRoot, CurrentTime);
  xh::MovePointerInClient(dpy, w, 320, 240);
  XSync(dpy, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Escape is read as a state once a frame: hold it until the program ends.
  xh::KeyDown(dpy, XK_Escape);
  XSync(dpy, False);
  const auto exit = child->Wait();
  xh::KeyUp(dpy, XK_Escape);
  XSync(dpy, False);

  double closest = 1e9;
  for (std::size_t i = 1; i < presents_ms.size(); ++i)
    closest = std::min(closest, presents_ms[i] - presents_ms[i - 1]);
  const long settled = rss.size() > 10 ? rss[10] : rss.back();
  const long peak =
      *std::max_element(rss.begin() + std::min<std::ptrdiff_t>(10, std::ssize(rss) - 1), rss.end());
  const long growth = peak - settled;
  const bool exited_zero = exit && exit->exited && exit->code == 0;

  std::printf("soak: %.1f min, %zu presents, %d focus changes\n", minutes, presents_ms.size(),
              focus_changes);
  std::printf("soak: RSS at 10 s %ld kB, peak after %ld kB, growth %ld kB (limit 1024)\n", settled,
              peak, growth);
  std::printf("soak: closest presents %.0f ms apart (limit 16)\n", closest);
  std::printf("soak: exit %s\n", exited_zero ? "0" : "not 0");
  if (!exited_zero) std::fprintf(stderr, "%s", child->Stderr().c_str());
  return exited_zero && growth <= 1024 && closest >= 16 ? 0 : 1;
}
