// A private X server for tests, and helpers to drive and read windows on it.
//
// API (namespace xh):
//   XServer::Start(&error)        starts Xvfb on a free display (-displayfd,
//                                 -nolisten tcp, screen 1024x768x24, -noreset)
//                                 and opens a connection to it; nullptr on
//                                 failure. The destructor closes the
//                                 connection and stops the server.
//   XServer::Start(options, &error)  the same with ServerOptions{depth (24),
//                                 width (1024), height (768), extra_args
//                                 (appended to Xvfb's, e.g. {"-extension",
//                                 "RANDR"} to run without RandR)}; designated
//                                 initialisers read well: Start({.depth = 16},
//                                 &error)
//     .name()                     ":N", for DISPLAY
//     .display()                  the harness's own Xlib connection
//     .pid()                      the server's process id
//     .Kill()                     SIGKILLs the server and reaps it (and removes
//                                 the socket file it leaves). Every
//                                 connection the harness opened (display(),
//                                 the watches') survives the loss: calls on it
//                                 fail and return at once, its events stop,
//                                 and destructors stay safe. A connection a
//                                 test opens itself needs SurviveServerLoss.
//   SurviveServerLoss(dpy)        lets the process live on when dpy's server
//                                 goes away (Xlib exits by default)
//
//   WindowManager::Start(server, &error)  runs openbox --sm-disable on the
//                                 server, with HOME and the XDG directories in
//                                 a TempDir of its own (no user configuration
//                                 is read), and returns once it manages the
//                                 screen (WM_S0 owned, the root's
//                                 _NET_SUPPORTING_WM_CHECK set, a probe window
//                                 of the harness's managed); nullptr with the
//                                 reason otherwise. The destructor stops
//                                 it. .pid(). With it running, windows are
//                                 reparented into frames, new windows get the
//                                 focus, and the keyboard no longer follows
//                                 the pointer: Activate a window before
//                                 typing into it.
//   FrameExtents(dpy, w)          _NET_FRAME_EXTENTS {left, right, top,
//                                 bottom}; nullopt while unset
//   FrameOrigin(dpy, w)           the outer top-left of w's top-level
//                                 ancestor (its frame under a window manager,
//                                 w itself without) in root coordinates
//   SendCloseWindow(dpy, w)       _NET_CLOSE_WINDOW to the root, as a pager or
//                                 `wmctrl -c` asks the window manager to close w
//   Minimise(dpy, w)              XIconifyWindow (WM_CHANGE_STATE to the root)
//   Activate(dpy, w)              _NET_ACTIVE_WINDOW to the root, source
//                                 indication 2 (a pager): restores a minimised
//                                 window, raises and focuses it
//   Minimised(dpy, w)             WM_STATE is IconicState
//   ActiveWindow(dpy)             the root's _NET_ACTIVE_WINDOW; None if unset
//
//   TempDir                       a fresh 0700 directory, removed (with its
//                                 content) by the destructor; .path()
//
//   Environment(overrides)        the current environment with overrides
//                                 applied: {"NAME", "value"} sets, {"NAME",
//                                 std::nullopt} removes
//   Child::Spawn(path, args, env) runs a program (stdout to /dev/null, stderr
//                                 to a private file); .pid(), .Signal(sig),
//                                 .Wait(timeout) -> optional<ExitInfo> (nullopt
//                                 when still running at the timeout),
//                                 .Stderr() what it has written so far. The
//                                 destructor kills and reaps a running child.
//   ExitInfo{exited, code, signal} where code is the exit status (0..255)
//
//   WaitUntil(pred, timeout)      polls pred every 5 ms; true once it holds
//   kGenerous                     the default timeout of the waits (10 s)
//
//   FindWindowByPid(dpy, pid, timeout)    a mapped top-level window whose
//                                 _NET_WM_PID is pid, also inside a window
//                                 manager's frame; None at the timeout
//   FindWindowByClass(dpy, res_class, timeout)
//   WindowTitleUtf8(dpy, w)       _NET_WM_NAME
//   WindowClass(dpy, w)           WM_CLASS as {res_name, res_class}
//   NormalHints(dpy, w, &hints)   WM_NORMAL_HINTS
//   ClientOrigin(dpy, w)          the client area's top-left in root coordinates
//
//   MovePointer(dpy, x, y)        XTest motion to root coordinates
//   MovePointerInClient(dpy, w, x, y)  to client-area coordinates of w
//   KeyDown / KeyUp(dpy, keysym) XTest key events
//   EndWithEscape(dpy, w, child)  holds Escape over w's client area until the
//                                 child ends (the program reads the key's state
//                                 once a frame); its ExitInfo, nullopt at the
//                                 timeout
//   SendDeleteWindow(dpy, w)      a WM_DELETE_WINDOW client message
//
//   CaptureClient(dpy, w)         the client area as 0x00RRGGBB pixels,
//                                 row-major (Image{width, height, pixels},
//                                 .at(x, y)); empty image on failure
//
//   DamageWatch(dpy, w)           counts XDamage reports on w; .Poll()
//                                 handles pending events and returns the count;
//                                 .Presenting() / .StandingStill() wait until
//                                 reports come / stop coming
//
//   PresentWatch(dpy, w)          records every present completed on w, by
//                                 any client, through PresentCompleteNotify
//                                 selected on a connection of its own (so it
//                                 takes no events from dpy's other users).
//                                 .ok() false when the server lacks Present.
//     .Poll()                     handles pending events; the Pixmap
//                                 completions so far
//     .Presenting(timeout)        true once a few more Pixmap completions come
//     .StandingStill(timeout)     true once half a second passes without one
//     .completions()              every completion on w, both kinds, in the
//                                 order received (valid until the next Poll)
//     .Summary()                  SummarisePresents(completions())
//     .window()
//   PresentCompletion{kind, mode, serial, msc, ust, received_us}: kind is
//                                 PresentCompleteKindPixmap or ..NotifyMSC,
//                                 mode PresentCompleteModeCopy, ..Flip, ..Skip
//                                 or ..SuboptimalCopy; ust is the server's
//                                 microsecond clock (CLOCK_MONOTONIC on Xvfb)
//                                 and received_us MonotonicMicros() when the
//                                 watch read the event
//   SummarisePresents(completions)  over the Pixmap completions:
//                                 PresentSummary{presents, per_second (over
//                                 the span from the first to the last by ust),
//                                 interval_min/median/p99_ms (between
//                                 consecutive completions, by ust),
//                                 doubled_blanks (MSC values that saw two or
//                                 more), not_copy (mode other than Copy)};
//                                 zeros where there are too few completions
//   MonotonicMicros()             CLOCK_MONOTONIC in microseconds
//   NewWindowWatch(dpy)           selects SubstructureNotify on the root on a
//                                 connection of its own and, as each window is
//                                 created, selects its Present completions at
//                                 once: a program's first present is seen even
//                                 when it comes right after its window.
//                                 Construct it before starting the program.
//     .ok()
//     .WatchPid(pid, timeout)     a PresentWatch on the first window created
//                                 since construction whose _NET_WM_PID is pid,
//                                 holding the completions since its creation;
//                                 nullptr at the timeout
//     .created()                  handles pending events; {window,
//                                 received_us} of each CreateNotify so far,
//                                 oldest first
//
//   SetScreenSize(dpy, w, h)      a real display-mode change through RandR:
//                                 the first output gets a w x h mode (at most
//                                 the size Xvfb started with) and the screen
//                                 takes its size, so the root is resized and
//                                 the server sends its ConfigureNotify; true
//                                 once the root has that size
//   RootEventMasks(dpy)           the events some client has selected on the
//                                 root (all_event_masks)
//
// Xlib's macros (None, Bool) clash with GoogleTest's names, so <gtest/gtest.h>
// must come before any X11 header. Include X11 only through this header (it
// brings Xlib, Xutil and the keysyms), after gtest, as the include order of
// clang-format does on its own.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/presenttokens.h>
#include <X11/keysym.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace xh {

inline constexpr std::chrono::milliseconds kGenerous{10000};

struct ServerOptions {
  int depth = 24;
  int width = 1024;
  int height = 768;
  // "= {}" lets a designated initialiser leave it out without a warning.
  std::vector<std::string> extra_args = {};
};

class XServer {
 public:
  static std::unique_ptr<XServer> Start(std::string* error);
  static std::unique_ptr<XServer> Start(const ServerOptions& options, std::string* error);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& name() const { return name_; }
  Display* display() const { return display_; }
  pid_t pid() const { return pid_; }
  void Kill();

 private:
  XServer() = default;
  pid_t pid_ = -1;
  std::string name_;
  Display* display_ = nullptr;
};

void SurviveServerLoss(Display* dpy);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

using EnvOverride = std::pair<std::string, std::optional<std::string>>;
std::vector<std::string> Environment(const std::vector<EnvOverride>& overrides);

struct ExitInfo {
  bool exited = false;  // false: ended by a signal
  int code = 0;         // exit status when exited
  int signal = 0;       // the signal otherwise
};

class Child {
 public:
  static std::unique_ptr<Child> Spawn(const std::string& path, const std::vector<std::string>& args,
                                      const std::vector<std::string>& env);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int sig);
  std::optional<ExitInfo> Wait(std::chrono::milliseconds timeout = kGenerous);
  std::string Stderr() const;

 private:
  Child() = default;
  pid_t pid_ = -1;
  std::optional<ExitInfo> result_;
  std::string stderr_path_;
};

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = kGenerous);

Window FindWindowByPid(Display* dpy, pid_t pid, std::chrono::milliseconds timeout = kGenerous);
Window FindWindowByClass(Display* dpy, const std::string& res_class,
                         std::chrono::milliseconds timeout = kGenerous);
std::string WindowTitleUtf8(Display* dpy, Window w);
std::pair<std::string, std::string> WindowClass(Display* dpy, Window w);
bool NormalHints(Display* dpy, Window w, XSizeHints* hints);
std::pair<int, int> ClientOrigin(Display* dpy, Window w);

void MovePointer(Display* dpy, int root_x, int root_y);
void MovePointerInClient(Display* dpy, Window w, int x, int y);
void KeyDown(Display* dpy, KeySym sym);
void KeyUp(Display* dpy, KeySym sym);
void SendDeleteWindow(Display* dpy, Window w);
std::optional<ExitInfo> EndWithEscape(Display* dpy, Window w, Child& child,
                                      std::chrono::milliseconds timeout = kGenerous);

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, row-major
  std::uint32_t at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};
Image CaptureClient(Display* dpy, Window w);

class DamageWatch {
 public:
  DamageWatch(Display* dpy, Window w);
  ~DamageWatch();
  DamageWatch(const DamageWatch&) = delete;
  DamageWatch& operator=(const DamageWatch&) = delete;
  // Handles pending events; returns the reports counted since construction.
  long Poll();
  // True once a few more reports have come: the window is being presented.
  bool Presenting(std::chrono::milliseconds timeout = kGenerous);
  // True once half a second has gone by without a report: a running frame
  // loop presents every ~16 ms, so the window stands still.
  bool StandingStill(std::chrono::milliseconds timeout = kGenerous);

 private:
  Display* dpy_;
  unsigned long damage_ = 0;
  int event_base_ = 0;
  long count_ = 0;
};

class WindowManager {
 public:
  static std::unique_ptr<WindowManager> Start(const XServer& server, std::string* error);
  ~WindowManager();
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  pid_t pid() const;

 private:
  WindowManager() = default;
  TempDir home_;
  std::unique_ptr<Child> child_;
};

struct Extents {
  long left = 0;
  long right = 0;
  long top = 0;
  long bottom = 0;
  bool operator==(const Extents&) const = default;
};
std::optional<Extents> FrameExtents(Display* dpy, Window w);
std::pair<int, int> FrameOrigin(Display* dpy, Window w);
void SendCloseWindow(Display* dpy, Window w);
void Minimise(Display* dpy, Window w);
void Activate(Display* dpy, Window w);
bool Minimised(Display* dpy, Window w);
Window ActiveWindow(Display* dpy);

std::int64_t MonotonicMicros();

struct PresentCompletion {
  int kind = 0;  // PresentCompleteKind*
  int mode = 0;  // PresentCompleteMode*
  std::uint32_t serial = 0;
  std::uint64_t msc = 0;
  std::uint64_t ust = 0;         // µs, the server's clock
  std::int64_t received_us = 0;  // MonotonicMicros() when read
};

struct PresentSummary {
  std::size_t presents = 0;  // Pixmap completions
  double per_second = 0;
  double interval_min_ms = 0;
  double interval_median_ms = 0;
  double interval_p99_ms = 0;
  std::size_t doubled_blanks = 0;
  std::size_t not_copy = 0;
};
PresentSummary SummarisePresents(const std::vector<PresentCompletion>& completions);

namespace detail {
class PresentConnection;
}

class PresentWatch {
 public:
  PresentWatch(Display* dpy, Window w);
  ~PresentWatch();
  PresentWatch(const PresentWatch&) = delete;
  PresentWatch& operator=(const PresentWatch&) = delete;

  bool ok() const;
  Window window() const { return window_; }
  // Handles pending events; returns the Pixmap completions seen so far.
  long Poll();
  bool Presenting(std::chrono::milliseconds timeout = kGenerous);
  bool StandingStill(std::chrono::milliseconds timeout = kGenerous);
  const std::vector<PresentCompletion>& completions() const;
  PresentSummary Summary() const { return SummarisePresents(completions()); }

 private:
  friend class NewWindowWatch;
  PresentWatch(std::shared_ptr<detail::PresentConnection> connection, Window w);
  std::shared_ptr<detail::PresentConnection> connection_;
  Window window_;
};

class NewWindowWatch {
 public:
  explicit NewWindowWatch(Display* dpy);
  ~NewWindowWatch();
  NewWindowWatch(const NewWindowWatch&) = delete;
  NewWindowWatch& operator=(const NewWindowWatch&) = delete;

  bool ok() const;
  std::unique_ptr<PresentWatch> WatchPid(pid_t pid, std::chrono::milliseconds timeout = kGenerous);
  std::vector<std::pair<Window, std::int64_t>> created();

 private:
  std::shared_ptr<detail::PresentConnection> connection_;
};

bool SetScreenSize(Display* dpy, int width, int height);
long RootEventMasks(Display* dpy);

}  // namespace xh
