// The window, its messages, draw targets and present, on SDL2.
#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kit.h"
#include "kit_internal.h"
#include "single_copy.h"
#include "vblank.h"

namespace {

struct Settings {
  std::string title_sjis;
  bool log_file = true;
  bool windowed = false;
  ColorValue color_key = 0;
};

struct Runtime {
  SDL_Window* window = nullptr;
  int lock_fd = -1;
  // Both targets are 640x480 XRGB buffers. The back buffer is the window's
  // own framebuffer where that is XRGB already (the usual case on X11): the
  // window shows it only when a present sends it, and a present then costs
  // no copy. Otherwise it is a buffer of ours, converted at each present.
  SDL_Surface* surface = nullptr;
  bool back_is_surface = false;
  std::vector<std::uint32_t> own_back_buffer;
  kit::PixelBuffer back_buffer;
  kit::DrawnRows back_drawn{kit::kScreenHeight};
  kit::DrawnRows screen_drawn{kit::kScreenHeight};
  // `screen` mirrors what the window shows, for drawing on the screen target.
  std::vector<std::uint32_t> screen;
  bool screen_stale = false;  // the window shows the back buffer since a present
  int target = kTargetScreen;
  bool quit = false;
  bool focused = true;  // a new window counts as active
  bool minimized = false;
  // X11 only: the root's size, to notice a change of the display mode.
  int root_width = 0;
  int root_height = 0;
  kit::vblank::Timeline timeline;
  std::uint64_t minimum_gap = 0;  // µs
  bool presented = false;
  std::uint64_t previous_wait_end = 0;  // µs
};

Settings g_settings;
Runtime* g_rt = nullptr;

void Fail(const std::string& what) { std::fprintf(stderr, "board-demo: %s\n", what.c_str()); }

// Drivers that show nothing: used only when SDL_VIDEODRIVER asks for them.
bool IsInvisibleDriver(const char* name) {
  return name && (std::strcmp(name, "offscreen") == 0 || std::strcmp(name, "dummy") == 0);
}

bool X11Info(SDL_SysWMinfo* info) {
  SDL_VERSION(&info->version);
  return g_rt && SDL_GetWindowWMInfo(g_rt->window, info) && info->subsystem == SDL_SYSWM_X11;
}

// A change of the display mode resizes the root window (RandR does that on
// X11), and the server then sends a ConfigureNotify for the root to every
// client that selected StructureNotify on it. SDL hands every X event,
// root events included, to us as SDL_SYSWMEVENT once those are enabled.
// The mask is selected before the root's size is read: that read is a round
// trip, so once it has returned the selection is in force and any later
// change comes as an event, while any earlier one is in the size we read.
void WatchDisplayMode() {
  SDL_SysWMinfo info;
  if (!X11Info(&info)) return;
  Display* dpy = info.info.x11.display;
  const Window root = DefaultRootWindow(dpy);
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  XWindowAttributes before{};
  if (!XGetWindowAttributes(dpy, root, &before)) return;
  // Keep what SDL selected on the root (PropertyChangeMask).
  XSelectInput(dpy, root, before.your_event_mask | StructureNotifyMask);
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(dpy, root, &attrs)) return;
  g_rt->root_width = attrs.width;
  g_rt->root_height = attrs.height;
}

void HandleSystemEvent(const SDL_SysWMmsg& msg) {
  if (msg.subsystem != SDL_SYSWM_X11) return;
  const XEvent& ev = msg.msg.x11.event;
  if (ev.type != ConfigureNotify ||
      ev.xconfigure.window != DefaultRootWindow(ev.xconfigure.display)) {
    return;
  }
  const int w = ev.xconfigure.width;
  const int h = ev.xconfigure.height;
  if (w == g_rt->root_width && h == g_rt->root_height) return;
  g_rt->root_width = w;
  g_rt->root_height = h;
  // The kit's screen is 640x480; a desktop mode of another size closes the
  // window, as a mode change does to a windowed program on the original.
  if (w != kit::kScreenWidth || h != kit::kScreenHeight) g_rt->quit = true;
}

void HandleEvent(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
      g_rt->quit = true;
      break;
    case SDL_WINDOWEVENT:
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
      break;
    case SDL_SYSWMEVENT:
      if (e.syswm.msg) HandleSystemEvent(*e.syswm.msg);
      break;
    default:
      break;
  }
}

void PumpEvents() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) HandleEvent(e);
}

bool Active() { return g_rt->focused && !g_rt->minimized; }

void CopyIntoSurface(const std::uint32_t* pixels, int stride) {
  SDL_Surface* surface = g_rt->surface;
  SDL_ConvertPixels(kit::kScreenWidth, kit::kScreenHeight, SDL_PIXELFORMAT_XRGB8888, pixels, stride,
                    surface->format->format, surface->pixels, surface->pitch);
}

void ShowBackBuffer() {
  if (!g_rt->back_is_surface) {
    CopyIntoSurface(g_rt->own_back_buffer.data(), kit::kScreenWidth * 4);
  }
  SDL_UpdateWindowSurface(g_rt->window);
}

// Shows the screen target's pixels without disturbing the back buffer.
void ShowScreen() {
  if (!g_rt->back_is_surface) {
    CopyIntoSurface(g_rt->screen.data(), kit::kScreenWidth * 4);
    SDL_UpdateWindowSurface(g_rt->window);
    return;
  }
  const kit::PixelBuffer& back = g_rt->back_buffer;
  auto* bytes = reinterpret_cast<unsigned char*>(back.pixels);
  const std::size_t size = static_cast<std::size_t>(back.stride) * kit::kScreenHeight;
  std::vector<unsigned char> kept(bytes, bytes + size);
  CopyIntoSurface(g_rt->screen.data(), kit::kScreenWidth * 4);
  SDL_UpdateWindowSurface(g_rt->window);
  std::memcpy(bytes, kept.data(), size);
}

// Makes the window's framebuffer the back buffer where its format allows.
void SetUpBackBuffer() {
  SDL_Surface* surface = g_rt->surface;
  g_rt->back_is_surface = surface->format->format == SDL_PIXELFORMAT_XRGB8888 &&
                          surface->w == kit::kScreenWidth && surface->h == kit::kScreenHeight &&
                          surface->pitch % 4 == 0 && !SDL_MUSTLOCK(surface);
  if (g_rt->back_is_surface) {
    g_rt->back_buffer = {static_cast<std::uint32_t*>(surface->pixels), kit::kScreenWidth,
                         kit::kScreenHeight, surface->pitch, &g_rt->back_drawn};
  } else {
    g_rt->own_back_buffer.assign(static_cast<std::size_t>(kit::kScreenWidth) * kit::kScreenHeight,
                                 0);
    g_rt->back_buffer = {g_rt->own_back_buffer.data(), kit::kScreenWidth, kit::kScreenHeight,
                         kit::kScreenWidth * 4, &g_rt->back_drawn};
  }
  const kit::PixelBuffer& back = g_rt->back_buffer;
  for (int y = 0; y < back.height; ++y) std::fill(back.row(y), back.row(y) + back.width, 0u);
}

// Copies the back buffer into the screen mirror.
void MirrorBackBuffer() {
  const kit::PixelBuffer& back = g_rt->back_buffer;
  for (int y = 0; y < kit::kScreenHeight; ++y) {
    std::copy(back.row(y), back.row(y) + kit::kScreenWidth,
              g_rt->screen.begin() + static_cast<std::ptrdiff_t>(y) * kit::kScreenWidth);
  }
}

// Puts the client area where the top-left of the whole window would be if
// the whole window were centred. Decorations are known only once a window
// manager has framed the window; without them the client area is centred.
void PlaceWindow() {
  const int display = SDL_GetWindowDisplayIndex(g_rt->window);
  SDL_Rect bounds;
  if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0) return;
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(g_rt->window, &top, &left, &bottom, &right) != 0) {
    top = left = bottom = right = 0;
  }
  const int x = bounds.x + (bounds.w - (kit::kScreenWidth + left + right)) / 2;
  const int y = bounds.y + (bounds.h - (kit::kScreenHeight + top + bottom)) / 2;
  SDL_SetWindowPosition(g_rt->window, x, y);
}

int RefreshRate() {
  SDL_DisplayMode mode;
  const int display = SDL_GetWindowDisplayIndex(g_rt->window);
  if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0) return 0;
  return mode.refresh_rate;
}

void WaitForVerticalBlank() {
  const std::uint64_t now = kit::MonotonicMicroseconds();
  const kit::vblank::Plan plan = kit::vblank::PlanPresent(
      g_rt->timeline, now, g_rt->presented, g_rt->previous_wait_end, g_rt->minimum_gap);
  // The copy time lies past the end of any gap, so one sleep covers both the
  // gap and the wait for the blank: the same wait as 1 ms steps followed by
  // the blank, with a single wake-up.
  if (plan.copy_at > now) kit::SleepUntilMicroseconds(plan.copy_at);
  g_rt->presented = true;
  g_rt->previous_wait_end = kit::MonotonicMicroseconds();
}

// Undoes a partial start-up.
void Teardown() {
  kit::CloseDefaultFont();
  kit::ClosePads();
  if (g_rt->window) SDL_DestroyWindow(g_rt->window);
  SDL_EnableScreenSaver();
  SDL_Quit();
  kit::ReleaseSingleCopy(g_rt->lock_fd);
  delete g_rt;
  g_rt = nullptr;
}

}  // namespace

namespace kit {

bool IsStarted() { return g_rt != nullptr; }

SDL_Window* KitWindow() { return g_rt ? g_rt->window : nullptr; }

PixelBuffer BackBuffer() {
  if (!g_rt) return {};
  return g_rt->back_buffer;
}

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
  if (g_rt && g_rt->target == kTargetScreen) ShowScreen();
}

void HandleEvents() {
  if (g_rt) PumpEvents();
}

void WaitWhileInactive() {
  if (!g_rt) return;
  while (!Active() && !g_rt->quit) {
    Sleep(1);
    PumpEvents();
  }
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
  std::string error;
  const int lock_fd =
      kit::AcquireSingleCopy(g_settings.title_sjis, std::getenv("XDG_RUNTIME_DIR"), &error);
  if (lock_fd < 0) {
    Fail(error);
    return -1;
  }
  g_rt = new Runtime;
  g_rt->lock_fd = lock_fd;

  const std::string title = kit::ShiftJisToUtf8(g_settings.title_sjis.c_str());
  // The title is also the window's class (WM_CLASS).
  SDL_setenv("SDL_VIDEO_X11_WMCLASS", title.c_str(), 1);
  SDL_SetHint(SDL_HINT_APP_NAME, title.c_str());
  // Plain XShm presents: an accelerated framebuffer would load OpenGL.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // We decide ourselves when the window is active (ReadPadWithKeys waits
  // while it is not); SDL must not drop pad presses by its own idea of focus.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  const char* asked_driver = std::getenv("SDL_VIDEODRIVER");
  // Without a runtime directory no Wayland display can be reached, and
  // libwayland would only add its own complaint to our line on stderr.
  if (!(asked_driver && *asked_driver) && !std::getenv("XDG_RUNTIME_DIR")) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  }
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_JOYSTICK) != 0) {
    Fail(std::string("no display (") + SDL_GetError() + ")");
    Teardown();
    return -1;
  }
  // With no display SDL falls back to drivers that show nothing; the program
  // would run unseen. Only an explicit request gets them.
  if (IsInvisibleDriver(SDL_GetCurrentVideoDriver()) && !(asked_driver && *asked_driver)) {
    Fail("no display");
    Teardown();
    return -1;
  }

  // The font before the window, so that a start that fails shows nothing.
  if (!kit::OpenDefaultFont(&error)) {
    Fail(error.empty() ? std::string("no usable font") : error);
    Teardown();
    return -1;
  }

  g_rt->window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  kit::kScreenWidth, kit::kScreenHeight, SDL_WINDOW_HIDDEN);
  if (!g_rt->window) {
    Fail(std::string("the window could not be created (") + SDL_GetError() + ")");
    Teardown();
    return -1;
  }
  // Watched before the window is shown: from the moment it can be seen, a
  // change of the display mode closes it.
  WatchDisplayMode();
  SDL_ShowWindow(g_rt->window);
  PlaceWindow();
  g_rt->surface = SDL_GetWindowSurface(g_rt->window);
  if (!g_rt->surface) {
    Fail(std::string("the window surface could not be created (") + SDL_GetError() + ")");
    Teardown();
    return -1;
  }
  SetUpBackBuffer();
  const std::size_t pixels = static_cast<std::size_t>(kit::kScreenWidth) * kit::kScreenHeight;
  g_rt->screen.assign(pixels, 0);
  SDL_ShowCursor(SDL_ENABLE);
  SDL_StopTextInput();
  SDL_DisableScreenSaver();
  const int refresh_rate = RefreshRate();
  g_rt->timeline.period = kit::vblank::PeriodMicroseconds(refresh_rate);
  g_rt->timeline.origin = kit::MonotonicMicroseconds();
  g_rt->timeline.spacing = 1000u * kit::vblank::PeriodMilliseconds(refresh_rate);
  g_rt->minimum_gap =
      1000u * kit::vblank::MinimumGap(kit::vblank::PeriodMilliseconds(refresh_rate));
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
  WaitForVerticalBlank();
  ShowBackBuffer();
  g_rt->screen_stale = true;
  return 0;
}
