// Measures board-demo from outside, in a private Xvfb: start-up time, CPU
// share and peak memory at steady state, and the intervals between presents
// (noted inside the program by the preloaded present probe, which costs the
// program nothing otherwise). Prints one table.
//
//   program_probe <board-demo> [--seconds N] [--runs N]

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "present_log.h"
#include "xvfb_harness.h"

namespace {

using Clock = std::chrono::steady_clock;

struct ProcessUsage {
  double cpu_seconds = 0;  // user + sys
  long max_rss_kb = 0;
};

ProcessUsage ReadUsage(pid_t pid) {
  ProcessUsage u;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // Fields after the command name, which ends with the last ')'.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::vector<std::string> f;
  for (std::string w; rest >> w;) f.push_back(w);
  if (f.size() > 12) {
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    u.cpu_seconds = (std::stod(f[11]) + std::stod(f[12])) / ticks;  // utime, stime
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) u.max_rss_kb = std::stol(line.substr(6));
  return u;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

double Median(const std::vector<double>& v) { return Percentile(v, 0.5); }

struct RunResult {
  double startup_ms = 0;
  ProcessUsage usage;
  std::vector<double> present_times_ms;  // monotonic time of each present
  int exit_code = -1;
};

// Runs board-demo for `seconds`, then ends it with Escape.
RunResult RunOnce(xh::XServer& server, const std::string& program, double seconds) {
  RunResult r;
  Display* dpy = server.display();
  const xh::TempDir runtime;
  const std::string present_log_path = runtime.path() + "/presents";
  std::vector<xh::EnvOverride> env = {{"DISPLAY", server.name()},
                                      {"SDL_VIDEODRIVER", std::nullopt},
                                      {"XDG_RUNTIME_DIR", runtime.path()}};
  for (const auto& [name, value] : present_log::ProbeEnvironment(present_log_path))
    env.emplace_back(name, value);
  const Clock::time_point spawned = Clock::now();
  auto child = xh::Child::Spawn(program, {}, xh::Environment(env));
  const Window w = xh::FindWindowByPid(dpy, child->pid());
  if (w == 0) return r;

  // Start-up: until the first presented frame shows the grid's white.
  xh::WaitUntil(
      [&] {
        const xh::Image img = xh::CaptureClient(dpy, w);
        return img.width == 640 && img.at(200, 150) == 0xffffff;
      },
      std::chrono::milliseconds(5000));
  r.startup_ms = std::chrono::duration<double, std::milli>(Clock::now() - spawned).count();

  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  r.usage = ReadUsage(child->pid());
  if (auto info = xh::EndWithEscape(dpy, w, *child))
    r.exit_code = info->exited ? info->code : 128 + info->signal;
  r.present_times_ms = present_log::ReadMilliseconds(present_log_path);
  return r;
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
      dropped_share, presents_per_s;
  bool all_clean = true;
  bool never_close = true;
  for (int run = 0; run < runs; ++run) {
    // Two lengths; the difference takes start-up and shut-down out of the
    // CPU figure.
    const RunResult shortr = RunOnce(*server, program, 2);
    const RunResult longr = RunOnce(*server, program, 2 + seconds);
    all_clean = all_clean && shortr.exit_code == 0 && longr.exit_code == 0;
    startup.push_back(shortr.startup_ms);
    startup.push_back(longr.startup_ms);
    cpu_share.push_back(100.0 * (longr.usage.cpu_seconds - shortr.usage.cpu_seconds) / seconds);
    rss_mb.push_back(static_cast<double>(longr.usage.max_rss_kb) / 1024.0);

    std::vector<double> gaps;
    const auto& t = longr.present_times_ms;
    for (std::size_t i = 1; i < t.size(); ++i) gaps.push_back(t[i] - t[i - 1]);
    if (gaps.empty()) continue;
    interval_min.push_back(*std::min_element(gaps.begin(), gaps.end()));
    interval_med.push_back(Median(gaps));
    interval_p99.push_back(Percentile(gaps, 0.99));
    never_close = never_close && interval_min.back() >= 16;
    // Loop passes are 16 ms apart when none is late, so a gap of n budgets
    // holds n - 1 passes that were not presented.
    double passes = 0, dropped = 0;
    for (const double g : gaps) {
      const double n = std::max(1.0, std::floor(g / 16.0));
      passes += n;
      dropped += n - 1;
    }
    dropped_share.push_back(100.0 * dropped / passes);
    const double span_s = (t.back() - t.front()) / 1000.0;
    presents_per_s.push_back(span_s > 0 ? static_cast<double>(gaps.size()) / span_s : 0);
  }

  std::printf("board-demo under Xvfb, %d runs of %.0f s (medians)\n", runs, seconds);
  std::printf("| figure | measured | target |\n|---|---|---|\n");
  std::printf("| start-up, exec to first presented frame | %.0f ms | <= 150 ms |\n",
              Median(startup));
  std::printf("| CPU at steady state (user+sys per wall second) | %.2f %% of a core | <= 2 %% |\n",
              Median(cpu_share));
  std::printf("| peak memory (max RSS) | %.1f MB | <= 25 MB |\n", Median(rss_mb));
  std::printf("| presents per second | %.1f | <= 62.5 |\n", Median(presents_per_s));
  std::printf(
      "| interval between presents: min / median / p99 | %.2f / %.2f / %.2f ms | min >= 16 |\n",
      Median(interval_min), Median(interval_med), Median(interval_p99));
  std::printf("| loop passes not presented | %.1f %% | |\n", Median(dropped_share));
  std::printf("| exit status after Escape | %s | 0 |\n", all_clean ? "0" : "not 0");
  return all_clean && never_close ? 0 : 1;
}
