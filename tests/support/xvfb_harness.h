// A private X server for tests, and helpers to drive and read windows on it.
//
// API (namespace xh):
//   XServer::Start(&error)        starts Xvfb on a free display (-displayfd,
//                                 -nolisten tcp, screen 1024x768x24, -noreset)
//                                 and opens a connection to it; nullptr on
//                                 failure. The destructor closes the
//                                 connection and stops the server.
//     .name()                     ":N", for DISPLAY
//     .display()                  the harness's own Xlib connection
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
//                                 _NET_WM_PID is pid; None at the timeout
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

class XServer {
 public:
  static std::unique_ptr<XServer> Start(std::string* error);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& name() const { return name_; }
  Display* display() const { return display_; }

 private:
  XServer() = default;
  pid_t pid_ = -1;
  std::string name_;
  Display* display_ = nullptr;
};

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

bool SetScreenSize(Display* dpy, int width, int height);
long RootEventMasks(Display* dpy);

}  // namespace xh
