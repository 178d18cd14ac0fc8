// The window, its messages and draw targets, and the kit's start and end.
//
// SDL2 makes the window and reports keys, focus and close requests. Beside
// SDL's connection to the X server the kit keeps one of its own, on which it
// takes the single-copy selection, presents (present.cpp), and watches the
// window (destroyed by another client, exposed, framed by a window manager)
// and the root (a display-mode change). Its events never pass through SDL's
// event pump, so none of them gets lost there.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "kit.h"
#include "kit_internal.h"
#include "present.h"
#include "single_copy.h"

namespace {

struct Settings {
  std::string title_sjis;
  bool log_file = true;
  bool windowed = false;
  ColorValue color_key = 0;
};

// The window manager's frame around the client area.
struct Frame {
  long left = 0, right = 0, top = 0, bottom = 0;
};

struct Runtime {
  SDL_Window* window = nullptr;
  Display* sdl_dpy = nullptr;  // SDL's connection
  Display* dpy = nullptr;      // the kit's own
  Window xwindow = 0;
  kit::present::VisualChoice visual;
  // `screen` mirrors what the window shows, for drawing on the screen target.
  std::vector<std::uint32_t> screen;
  kit::DrawnRows screen_drawn{kit::kScreenHeight};
  bool screen_stale = false;  // the window shows the back buffer since a present
  int target = kTargetScreen;
  bool quit = false;
  bool gone = false;    // destroyed by another client
  bool focused = true;  // a new window counts as active
  bool minimized = false;
  int root_width = 0;  // to notice a change of the display mode
  int root_height = 0;
  bool extents_changed = false;
  Atom frame_extents_atom = 0;  // _NET_FRAME_EXTENTS
  Frame frame;                  // the window manager's, as the window was placed for it
  bool frame_known = false;
};

Settings g_settings;
Runtime* g_rt = nullptr;

// X errors on the kit's own connection, for the requests that check them.
Display* g_checked_dpy = nullptr;
bool g_had_error = false;
unsigned long g_error_serial = 0;

void Fail(const std::string& what) { std::fprintf(stderr, "board-demo: %s\n", what.c_str()); }

// No X error ends the program: a request on a window that another client
// destroyed fails, and the window's DestroyNotify says what happened.
int OnXError(Display* dpy, XErrorEvent* error) {
  if (dpy == g_checked_dpy) {
    g_had_error = true;
    g_error_serial = error->serial;
  }
  return 0;
}

// A lost connection is fatal to the kit, and so to the program.
int OnXIOError(Display*) {
  static const char kMessage[] = "board-demo: lost the display connection\n";
  [[maybe_unused]] const auto written = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  _exit(255);
}

void InstallErrorHandlers() {
  XSetErrorHandler(OnXError);
  XSetIOErrorHandler(OnXIOError);
}

// Drivers that show nothing: used only when SDL_VIDEODRIVER asks for them.
bool IsInvisibleDriver(const char* name) {
  return name && (std::strcmp(name, "offscreen") == 0 || std::strcmp(name, "dummy") == 0);
}

// --- The kit's own connection ------------------------------------------------

void HandleRootConfigure(const XConfigureEvent& ev) {
  const int w = ev.width;
  const int h = ev.height;
  if (w == g_rt->root_width && h == g_rt->root_height) return;
  g_rt->root_width = w;
  g_rt->root_height = h;
  // The kit's screen is 640x480; a desktop mode of another size closes the
  // window, as a mode change does to a windowed program on the original.
  if (w != kit::kScreenWidth || h != kit::kScreenHeight) g_rt->quit = true;
}

void HandleOwnEvent(XEvent* ev) {
  if (kit::present::HandleEvent(ev)) return;
  switch (ev->type) {
    case Expose:
      if (ev->xexpose.window == g_rt->xwindow) {
        kit::present::Repaint(ev->xexpose.x, ev->xexpose.y, ev->xexpose.width, ev->xexpose.height);
      }
      break;
    case DestroyNotify:
      if (ev->xdestroywindow.window == g_rt->xwindow) {
        g_rt->gone = true;
        g_rt->quit = true;
      }
      break;
    case ConfigureNotify:
      if (ev->xconfigure.window == DefaultRootWindow(g_rt->dpy))
        HandleRootConfigure(ev->xconfigure);
      break;
    case PropertyNotify:
      if (ev->xproperty.window == g_rt->xwindow && ev->xproperty.atom == g_rt->frame_extents_atom) {
        g_rt->extents_changed = true;
      }
      break;
    default:
      break;
  }
}

void PumpSdlEvents() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_QUIT) g_rt->quit = true;
    if (e.type != SDL_WINDOWEVENT) continue;
    switch (e.window.event) {
      case SDL_WINDOWEVENT_CLOSE:
        g_rt->quit = true;
        break;
      case SDL_WINDOWEVENT_FOCUS_GAINED:
        g_rt->focused = true;
        break;
      case SDL_WINDOWEVENT_FOCUS_LOST:
        g_rt->focused = false;
        break;
      case SDL_WINDOWEVENT_MINIMIZED:
      case SDL_WINDOWEVENT_HIDDEN:
        g_rt->minimized = true;
        break;
      case SDL_WINDOWEVENT_RESTORED:
      case SDL_WINDOWEVENT_SHOWN:
        g_rt->minimized = false;
        break;
      default:
        break;
    }
  }
}

void PumpEvents() {
  PumpSdlEvents();
  kit::HandleDisplayEvents();
}

bool Active() { return g_rt->focused && !g_rt->minimized; }

// Sleeps until one of the connections has something to read, a signal
// arrives, or `deadline` (µs, 0: none) passes. `unblocked` is the signal
// mask to sleep with.
void SleepOnConnections(bool with_sdl, std::uint64_t deadline, const sigset_t* unblocked) {
  pollfd fds[2];
  nfds_t count = 0;
  if (g_rt->dpy) fds[count++] = {ConnectionNumber(g_rt->dpy), POLLIN, 0};
  if (with_sdl && g_rt->sdl_dpy) fds[count++] = {ConnectionNumber(g_rt->sdl_dpy), POLLIN, 0};
  timespec timeout{};
  timespec* wait = nullptr;
  if (deadline) {
    const std::uint64_t now = kit::MonotonicMicroseconds();
    const std::uint64_t left = deadline > now ? deadline - now : 0;
    timeout = {static_cast<time_t>(left / 1000000u), static_cast<long>(left % 1000000u) * 1000L};
    wait = &timeout;
  }
  ppoll(fds, count, wait, unblocked);
}

// A 32-bit property of `w` of `type`, at most `max` items; empty when it is
// not set (or the window is gone).
std::vector<long> ReadProperty(Window w, const char* name, Atom type, long max) {
  Display* dpy = g_rt->dpy;
  Atom got = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> values;
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, max, False, type, &got, &format,
                         &count, &after, &data) == Success &&
      got == type && format == 32) {
    const auto* v = reinterpret_cast<const long*>(data);
    values.assign(v, v + count);
  }
  if (data) XFree(data);
  return values;
}

// Reads _NET_FRAME_EXTENTS; false while the window manager has set none.
bool ReadFrameExtents(Frame* frame) {
  const std::vector<long> v = ReadProperty(g_rt->xwindow, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
  if (v.size() != 4) return false;
  *frame = {v[0], v[1], v[2], v[3]};
  return true;
}

// Whether a window manager that follows the EWMH runs, and whether it
// answers _NET_REQUEST_FRAME_EXTENTS (`offers_request`).
bool WindowManagerRunning(bool* offers_request) {
  const Window root = DefaultRootWindow(g_rt->dpy);
  // The check window names itself while its window manager lives.
  const std::vector<long> check = ReadProperty(root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1);
  if (check.size() != 1) return false;
  const auto check_window = static_cast<Window>(check[0]);
  const std::vector<long> self =
      ReadProperty(check_window, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1);
  if (self.size() != 1 || static_cast<Window>(self[0]) != check_window) return false;
  const Atom wanted = XInternAtom(g_rt->dpy, "_NET_REQUEST_FRAME_EXTENTS", False);
  const std::vector<long> supported = ReadProperty(root, "_NET_SUPPORTED", XA_ATOM, 4096);
  *offers_request = std::any_of(supported.begin(), supported.end(),
                                [&](long a) { return static_cast<Atom>(a) == wanted; });
  return true;
}

// Waits up to `timeout` µs for the window manager to set the frame extents.
bool WaitForFrameExtents(std::uint64_t timeout, Frame* frame) {
  const std::uint64_t deadline = kit::MonotonicMicroseconds() + timeout;
  for (;;) {
    kit::HandleDisplayEvents();
    if (g_rt->extents_changed || g_rt->gone) {
      g_rt->extents_changed = false;
      if (ReadFrameExtents(frame)) return true;
    }
    if (kit::MonotonicMicroseconds() >= deadline) return ReadFrameExtents(frame);
    kit::WaitForDisplay(deadline);
  }
}

void AskForFrameExtents() {
  Display* dpy = g_rt->dpy;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = g_rt->xwindow;
  ev.xclient.message_type = XInternAtom(dpy, "_NET_REQUEST_FRAME_EXTENTS", False);
  ev.xclient.format = 32;
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &ev);
  XFlush(dpy);
}

// Puts the client area where the top-left of the whole window, frame
// included, would be if the whole window were centred. With the default
// NorthWest gravity a window manager puts the frame's top-left at the
// position the window asks for.
void PlaceWindow(const Frame& frame) {
  const int display = SDL_GetWindowDisplayIndex(g_rt->window);
  SDL_Rect bounds;
  if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0) return;
  const auto left = static_cast<int>(frame.left), top = static_cast<int>(frame.top);
  const auto whole_w = kit::kScreenWidth + left + static_cast<int>(frame.right);
  const auto whole_h = kit::kScreenHeight + top + static_cast<int>(frame.bottom);
  const int client_x = bounds.x + (bounds.w - whole_w) / 2;
  const int client_y = bounds.y + (bounds.h - whole_h) / 2;
  Display* dpy = g_rt->dpy;
  XSizeHints* hints = XAllocSizeHints();
  if (!hints) return;
  long supplied = 0;
  XGetWMNormalHints(dpy, g_rt->xwindow, hints, &supplied);
  hints->flags |= USPosition | PPosition | PWinGravity;
  hints->x = client_x - left;
  hints->y = client_y - top;
  hints->win_gravity = NorthWestGravity;
  XSetWMNormalHints(dpy, g_rt->xwindow, hints);
  XFree(hints);
  XMoveWindow(dpy, g_rt->xwindow, client_x - left, client_y - top);
  XFlush(dpy);
}

// WM_NAME as COMPOUND_TEXT, which a window manager that reads only it can
// decode whatever its locale (SDL writes UTF-8 bytes there, typed STRING).
void SetLegacyTitle(const std::string& utf8) {
  char* list[] = {const_cast<char*>(utf8.c_str())};
  XTextProperty prop{};
  if (Xutf8TextListToTextProperty(g_rt->dpy, list, 1, XCompoundTextStyle, &prop) < 0) return;
  XSetWMName(g_rt->dpy, g_rt->xwindow, &prop);
  XSetWMIconName(g_rt->dpy, g_rt->xwindow, &prop);
  XFree(prop.value);
}

// SDL asks for some extensions without checking that the server has them,
// and Xlib then complains on stderr; it is told not to use the missing ones.
void KeepSdlQuiet(Display* dpy) {
  struct Extension {
    const char* name;
    const char* hint;
  };
  const Extension extensions[] = {{"RANDR", SDL_HINT_VIDEO_X11_XRANDR},
                                  {"XINERAMA", SDL_HINT_VIDEO_X11_XINERAMA},
                                  {"XFree86-VidModeExtension", SDL_HINT_VIDEO_X11_XVIDMODE}};
  for (const Extension& e : extensions) {
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(dpy, e.name, &opcode, &event, &error)) {
      SDL_SetHintWithPriority(e.hint, "0", SDL_HINT_OVERRIDE);
    }
  }
}

// The window's X side, before it is shown: what the kit's connection
// watches, the legacy title, and where the window goes.
void PrepareXWindow(const std::string& title) {
  Display* dpy = g_rt->dpy;
  const Window root = DefaultRootWindow(dpy);
  g_rt->frame_extents_atom = XInternAtom(dpy, "_NET_FRAME_EXTENTS", False);
  XSelectInput(dpy, g_rt->xwindow, StructureNotifyMask | ExposureMask | PropertyChangeMask);
  // The mask is in force once the size read below has come back, so any
  // later mode change comes as an event and any earlier one is in the size.
  XSelectInput(dpy, root, StructureNotifyMask);
  XWindowAttributes attrs{};
  if (XGetWindowAttributes(dpy, root, &attrs)) {
    g_rt->root_width = attrs.width;
    g_rt->root_height = attrs.height;
  }
  SetLegacyTitle(title);
  bool offers_request = false;
  if (WindowManagerRunning(&offers_request) && offers_request) {
    AskForFrameExtents();
    g_rt->frame_known = WaitForFrameExtents(100000, &g_rt->frame);
  }
  PlaceWindow(g_rt->frame);
}

// Once shown: where the window manager framed the window without saying
// beforehand how, or otherwise than it said, the place is redone.
void PlaceFramedWindow() {
  bool offers_request = false;
  if (!WindowManagerRunning(&offers_request)) return;
  Frame frame;
  const bool known =
      g_rt->frame_known ? ReadFrameExtents(&frame) : WaitForFrameExtents(200000, &frame);
  const Frame& was = g_rt->frame;
  if (known && (frame.left != was.left || frame.right != was.right || frame.top != was.top ||
                frame.bottom != was.bottom)) {
    g_rt->frame = frame;
    PlaceWindow(frame);
  }
}

int RefreshRate() {
  SDL_DisplayMode mode;
  const int display = SDL_GetWindowDisplayIndex(g_rt->window);
  if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0;
  return mode.refresh_rate;
}

// Copies the back buffer into the screen mirror.
void MirrorBackBuffer() {
  const kit::PixelBuffer back = kit::present::BackBuffer();
  for (int y = 0; y < kit::kScreenHeight; ++y) {
    std::copy(back.row(y), back.row(y) + kit::kScreenWidth,
              g_rt->screen.begin() + static_cast<std::ptrdiff_t>(y) * kit::kScreenWidth);
  }
}

// Undoes a partial start-up.
void Teardown() {
  kit::CloseDefaultFont();
  kit::ClosePads();
  kit::ForgetPointer();
  kit::present::Stop();
  kit::present::EndMeasuring();
  if (g_rt->window) SDL_DestroyWindow(g_rt->window);
  if (g_rt->dpy) {
    // Also gives up the single-copy selection.
    g_checked_dpy = nullptr;
    XCloseDisplay(g_rt->dpy);
  }
  SDL_EnableScreenSaver();
  SDL_Quit();
  delete g_rt;
  g_rt = nullptr;
}

int FailStart(const std::string& why) {
  Fail(why);
  Teardown();
  return -1;
}

}  // namespace

namespace kit {

bool IsStarted() { return g_rt != nullptr; }

SDL_Window* KitWindow() { return g_rt ? g_rt->window : nullptr; }

Display* OwnDisplay() { return g_rt ? g_rt->dpy : nullptr; }

unsigned long KitXWindow() { return g_rt ? g_rt->xwindow : 0; }

PixelBuffer BackBuffer() { return g_rt ? present::BackBuffer() : PixelBuffer{}; }

PixelBuffer CurrentTarget() {
  if (!g_rt) return {};
  if (g_rt->target == kTargetBackBuffer) return BackBuffer();
  // Drawing on the screen goes over what the window shows.
  if (g_rt->screen_stale) {
    MirrorBackBuffer();
    g_rt->screen_drawn.MarkAll(kScreenWidth);
    g_rt->screen_stale = false;
  }
  return {g_rt->screen.data(), kScreenWidth, kScreenHeight, kScreenWidth * 4, &g_rt->screen_drawn};
}

void TargetDrawn() {
  if (g_rt && g_rt->target == kTargetScreen) {
    present::ShowNow({g_rt->screen.data(), kScreenWidth, kScreenHeight, kScreenWidth * 4, nullptr});
  }
}

void HandleDisplayEvents() {
  if (!g_rt || !g_rt->dpy) return;
  while (XPending(g_rt->dpy) > 0) {
    XEvent ev;
    XNextEvent(g_rt->dpy, &ev);
    HandleOwnEvent(&ev);
  }
}

void WaitForDisplay(std::uint64_t deadline) {
  if (!g_rt || !g_rt->dpy) {
    if (deadline) SleepUntilMicroseconds(deadline);
    return;
  }
  SleepOnConnections(false, deadline, nullptr);
}

bool XErrorSince(unsigned long serial) { return g_had_error && g_error_serial >= serial; }

bool WindowGone() { return g_rt && g_rt->gone; }

void WaitWhileInactive() {
  if (!g_rt) return;
  if (!g_rt->dpy) {
    // No display to sleep on (SDL's invisible drivers).
    while (!Active() && !g_rt->quit) {
      Sleep(1);
      PumpEvents();
    }
    return;
  }
  // Sleeps on both connections and on SIGINT/SIGTERM, which SDL turns into
  // a quit: they stay blocked from before the check until the sleep begins,
  // so one that comes in between still ends the sleep.
  sigset_t block, unblocked;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  if (Active() || g_rt->quit) return;
  while (!Active() && !g_rt->quit) {
    pthread_sigmask(SIG_BLOCK, &block, &unblocked);
    PumpEvents();
    if (!Active() && !g_rt->quit) SleepOnConnections(true, 0, &unblocked);
    pthread_sigmask(SIG_SETMASK, &unblocked, nullptr);
  }
  // A pointer question asked before the wait has a stale answer.
  ForgetPointer();
}

}  // namespace kit

int SetTitleText(const char* shift_jis_title) {
  g_settings.title_sjis = shift_jis_title ? shift_jis_title : "";
  return 0;
}

int EnableLogFile(int flag) {
  g_settings.log_file = flag != 0;
  return 0;
}

int ChangeWindowMode(int windowed) {
  g_settings.windowed = windowed != 0;
  return 0;
}

int SetColorKey(int red, int green, int blue) {
  g_settings.color_key = MakeColorValue(red, green, blue);
  return 0;
}

int StartLibrary() {
  if (g_rt) return -1;
  g_rt = new Runtime;
  std::string error;
  const std::string title = kit::ShiftJisToUtf8(g_settings.title_sjis.c_str());

  const char* asked_driver = std::getenv("SDL_VIDEODRIVER");
  const bool invisible = IsInvisibleDriver(asked_driver);
  if (!invisible) {
    // The kit works on X11 (on Wayland through XWayland) and nothing else.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
    g_rt->dpy = XOpenDisplay(nullptr);
    if (!g_rt->dpy) {
      const char* name = std::getenv("DISPLAY");
      return FailStart(std::string("no display (cannot open display \"") + (name ? name : "") +
                       "\")");
    }
    g_checked_dpy = g_rt->dpy;
    InstallErrorHandlers();
    if (!kit::AcquireSingleCopy(g_rt->dpy, g_settings.title_sjis, &error)) return FailStart(error);
    kit::present::BeginMeasuring(g_rt->dpy);
    KeepSdlQuiet(g_rt->dpy);
    if (!kit::present::ChooseVisual(g_rt->dpy, &g_rt->visual, &error)) return FailStart(error);
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", g_rt->visual.id);
    SDL_SetHint(SDL_HINT_VIDEO_X11_WINDOW_VISUALID, id);
  }

  // The title is also the window's class (WM_CLASS).
  SDL_setenv("SDL_VIDEO_X11_WMCLASS", title.c_str(), 1);
  SDL_SetHint(SDL_HINT_APP_NAME, title.c_str());
  // We decide ourselves when the window is active (ReadPadWithKeys waits
  // while it is not); SDL must not drop pad presses by its own idea of focus.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_JOYSTICK) != 0) {
    return FailStart(std::string("no display (") + SDL_GetError() + ")");
  }
  if (g_rt->dpy) InstallErrorHandlers();  // SDL put in handlers of its own

  // The font before the window, so that a start that fails shows nothing.
  if (!kit::OpenDefaultFont(&error)) {
    return FailStart(error.empty() ? std::string("no usable font") : error);
  }

  g_rt->window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  kit::kScreenWidth, kit::kScreenHeight, SDL_WINDOW_HIDDEN);
  if (!g_rt->window) {
    return FailStart(std::string("the window could not be created (") + SDL_GetError() + ")");
  }
  if (g_rt->dpy) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(g_rt->window, &info) || info.subsystem != SDL_SYSWM_X11) {
      return FailStart("the window is not an X11 window");
    }
    g_rt->sdl_dpy = info.info.x11.display;
    g_rt->xwindow = info.info.x11.window;
    InstallErrorHandlers();
    PrepareXWindow(title);
  }
  if (!kit::present::Start(g_rt->dpy, g_rt->xwindow, g_rt->visual, RefreshRate(), &error)) {
    return FailStart(error);
  }
  g_rt->screen.assign(static_cast<std::size_t>(kit::kScreenWidth) * kit::kScreenHeight, 0);

  SDL_ShowWindow(g_rt->window);
  if (g_rt->dpy) PlaceFramedWindow();
  SDL_ShowCursor(SDL_ENABLE);
  SDL_StopTextInput();
  SDL_DisableScreenSaver();
  return 0;
}

int EndLibrary() {
  if (g_rt) Teardown();
  return 0;
}

int ProcessMessage() {
  if (!g_rt) return -1;
  PumpEvents();
  kit::WaitWhileInactive();
  kit::AskForPointer();
  return g_rt->quit ? -1 : 0;
}

int SelectDrawTarget(int target) {
  if (!g_rt || (target != kTargetBackBuffer && target != kTargetScreen)) return -1;
  kit::WaitWhileInactive();
  g_rt->target = target;
  return 0;
}

int PresentBackBuffer() {
  if (!g_rt) return -1;
  kit::WaitWhileInactive();
  kit::present::PresentBackBuffer();
  kit::AskForPointer();
  g_rt->screen_stale = true;
  return 0;
}
