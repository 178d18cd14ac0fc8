// Measures board-demo from outside, in a private Xvfb: start-up time, CPU
// share and peak memory at steady state, presents as the X server completes
// them on the program's window (PresentCompleteNotify, selected from the
// window's creation on), and CPU and wake-ups while the window is inactive.
// Prints one table.
//
//   program_probe <board-demo> [--seconds N] [--runs N]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "xvfb_harness.h"

namespace {

using Clock = std::chrono::steady_clock;

struct ProcessUsage {
  double cpu_seconds = 0;  // user + sys, all threads
  long max_rss_kb = 0;
  long context_switches = 0;  // voluntary + involuntary, summed over the threads
};

long FieldOf(const std::string& path, const std::string& name) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name, 0) == 0) return std::stol(line.substr(name.size()));
  return 0;
}

ProcessUsage ReadUsage(pid_t pid) {
  ProcessUsage u;
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream stat(dir + "/stat");
  std::string line;
  std::getline(stat, line);
  // Fields after the command name, which ends with the last ')'.
  if (const auto paren = line.rfind(')'); paren != std::string::npos && paren + 2 < line.size()) {
    std::istringstream rest(line.substr(paren + 2));
    std::vector<std::string> f;
    for (std::string w; rest >> w;) f.push_back(w);
    if (f.size() > 12) {
      const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
      u.cpu_seconds = (std::stod(f[11]) + std::stod(f[12])) / ticks;  // utime, stime
    }
  }
  u.max_rss_kb = FieldOf(dir + "/status", "VmHWM:");
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(dir + "/task", ec)) {
    const std::string status = task.path().string() + "/status";
    u.context_switches += FieldOf(status, "voluntary_ctxt_switches:") +
                          FieldOf(status, "nonvoluntary_ctxt_switches:");
  }
  return u;
}

// Of an even count, the mean of the middle two: with two runs, neither run's
// figure alone.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// The median with `decimals` and `unit`, or "n.a." when no run gave the
// figure.
std::string MedianText(const std::vector<double>& v, int decimals, const char* unit = "") {
  if (v.empty()) return "n.a.";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f%s", decimals, Median(v), unit);
  return buf;
}

struct RunResult {
  std::optional<double> startup_ms;             // exec to the first present completion
  ProcessUsage active;                          // at the end of the active span
  std::vector<xh::PresentCompletion> presents;  // up to the end of the active span
  std::optional<double> inactive_cpu_share;     // % of a core
  std::optional<double> inactive_wakeups;       // per second
  int exit_code = -1;
};

// Runs board-demo for `seconds` with its window active; with `inactive`,
// then takes the focus to a window of our own and, once the program stands
// still, measures it for `seconds` more; ends it with Escape.
RunResult RunOnce(xh::XServer& server, const std::string& program, double seconds, bool inactive) {
  RunResult r;
  Display* dpy = server.display();
  const xh::TempDir runtime;
  xh::NewWindowWatch new_windows(dpy);
  const std::int64_t spawned_us = xh::MonotonicMicros();
  auto child = xh::Child::Spawn(program, {},
                                xh::Environment({{"DISPLAY", server.name()},
                                                 {"SDL_VIDEODRIVER", std::nullopt},
                                                 {"XDG_RUNTIME_DIR", runtime.path()}}));
  if (!child) return r;
  const auto watch = new_windows.WatchPid(child->pid());
  const Window w = xh::FindWindowByPid(dpy, child->pid());
  if (!watch || w == 0) return r;

  if (xh::WaitUntil([&] { return watch->Poll() > 0; }, std::chrono::milliseconds(5000))) {
    for (const auto& c : watch->completions()) {
      if (c.kind != PresentCompleteKindPixmap) continue;
      r.startup_ms = static_cast<double>(static_cast<std::int64_t>(c.ust) - spawned_us) / 1000.0;
      break;
    }
  }

  // Poll as we wait: the server should not have to hold the events.
  const auto wait = [&](double s) {
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(s));
    while (Clock::now() < until) {
      watch->Poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  };
  wait(seconds);
  r.active = ReadUsage(child->pid());
  watch->Poll();
  r.presents = watch->completions();

  if (inactive) {
    const Window other = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 1000, 740, 8, 8, 0, 0, 0);
    XMapWindow(dpy, other);
    XSync(dpy, False);
    XSetInputFocus(dpy, other, RevertToPointerRoot, CurrentTime);
    XSync(dpy, False);
    // Without presents to watch, give it a moment to settle instead.
    if (!watch->StandingStill(std::chrono::seconds(5))) wait(0.5);
    const ProcessUsage before = ReadUsage(child->pid());
    wait(seconds);
    const ProcessUsage after = ReadUsage(child->pid());
    r.inactive_cpu_share = 100.0 * (after.cpu_seconds - before.cpu_seconds) / seconds;
    r.inactive_wakeups =
        static_cast<double>(after.context_switches - before.context_switches) / seconds;
    XSetInputFocus(dpy, w, RevertToPointerRoot, CurrentTime);
    XDestroyWindow(dpy, other);
    XSync(dpy, False);
  }

  if (auto info = xh::EndWithEscape(dpy, w, *child))
    r.exit_code = info->exited ? info->code : 128 + info->signal;
  return r;
}

// Blanks between the first and the last present that saw none, in % of
// that span.
double MissedBlanksShare(const std::vector<xh::PresentCompletion>& presents) {
  std::set<std::uint64_t> blanks;
  for (const auto& c : presents)
    if (c.kind == PresentCompleteKindPixmap) blanks.insert(c.msc);
  if (blanks.size() < 2) return 0;
  const double span = static_cast<double>(*blanks.rbegin() - *blanks.begin() + 1);
  return 100.0 * (span - static_cast<double>(blanks.size())) / span;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <board-demo> [--seconds N] [--runs N]\n", argv[0]);
    return 2;
  }
  const std::string program = argv[1];
  double seconds = 10;
  int runs = 3;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--seconds") seconds = std::atof(argv[i + 1]);
    if (flag == "--runs") runs = std::atoi(argv[i + 1]);
  }

  std::string error;
  auto server = xh::XServer::Start(&error);
  if (!server) {
    std::fprintf(stderr, "program_probe: %s\n", error.c_str());
    return 1;
  }

  std::vector<double> startup, cpu_share, rss_mb, interval_min, interval_med, interval_p99,
      presents_per_s, doubled, not_copy, missed, idle_cpu, idle_wakeups;
  bool all_clean = true;
  bool one_per_blank = true;
  for (int run = 0; run < runs; ++run) {
    // Two lengths; the difference takes start-up and shut-down out of the
    // CPU figure.
    const RunResult shortr = RunOnce(*server, program, 2, false);
    const RunResult longr = RunOnce(*server, program, 2 + seconds, true);
    all_clean = all_clean && shortr.exit_code == 0 && longr.exit_code == 0;
    for (const RunResult* r : {&shortr, &longr})
      if (r->startup_ms) startup.push_back(*r->startup_ms);
    cpu_share.push_back(100.0 * (longr.active.cpu_seconds - shortr.active.cpu_seconds) / seconds);
    rss_mb.push_back(static_cast<double>(longr.active.max_rss_kb) / 1024.0);
    if (longr.inactive_cpu_share) idle_cpu.push_back(*longr.inactive_cpu_share);
    if (longr.inactive_wakeups) idle_wakeups.push_back(*longr.inactive_wakeups);

    const xh::PresentSummary s = xh::SummarisePresents(longr.presents);
    if (s.presents == 0) continue;
    doubled.push_back(static_cast<double>(s.doubled_blanks));
    not_copy.push_back(static_cast<double>(s.not_copy));
    one_per_blank = one_per_blank && s.doubled_blanks == 0 && s.not_copy == 0;
    if (s.presents < 2) continue;
    presents_per_s.push_back(s.per_second);
    interval_min.push_back(s.interval_min_ms);
    interval_med.push_back(s.interval_median_ms);
    interval_p99.push_back(s.interval_p99_ms);
    missed.push_back(MissedBlanksShare(longr.presents));
  }

  const std::string intervals = interval_min.empty() ? "n.a."
                                                     : MedianText(interval_min, 2) + " / " +
                                                           MedianText(interval_med, 2) + " / " +
                                                           MedianText(interval_p99, 2) + " ms";
  std::printf("board-demo under Xvfb, %d runs of %.0f s (medians)\n", runs, seconds);
  std::printf("| figure | measured | target |\n|---|---|---|\n");
  std::printf("| start-up, exec to first present completion | %s | <= 150 ms |\n",
              MedianText(startup, 0, " ms").c_str());
  std::printf("| CPU at steady state (user+sys per wall second) | %.2f %% of a core | <= 2 %% |\n",
              Median(cpu_share));
  std::printf("| CPU while inactive (focus elsewhere) | %s | |\n",
              MedianText(idle_cpu, 2, " % of a core").c_str());
  std::printf("| wake-ups while inactive (context switches, all threads) | %s | |\n",
              MedianText(idle_wakeups, 1, " per s").c_str());
  std::printf("| peak memory (max RSS) | %.1f MB | <= 25 MB |\n", Median(rss_mb));
  std::printf("| presents per second | %s | <= 62.5 |\n",
              presents_per_s.empty() ? "0" : MedianText(presents_per_s, 1).c_str());
  std::printf(
      "| interval between presents (server's time stamps): min / median / p99 | %s | "
      "min >= 16 |\n",
      intervals.c_str());
  std::printf("| blanks with two presents | %s | 0 |\n", MedianText(doubled, 0).c_str());
  std::printf("| presents not completed as a copy | %s | 0 |\n", MedianText(not_copy, 0).c_str());
  std::printf("| blanks without a present while active | %s | |\n",
              MedianText(missed, 1, " %").c_str());
  std::printf("| exit status after Escape | %s | 0 |\n", all_clean ? "0" : "not 0");
  if (doubled.empty()) std::fprintf(stderr, "program_probe: no present completions seen\n");
  return all_clean && one_per_blank ? 0 : 1;
}
