// The window, its messages, draw targets and present, on SDL2.
#include <SDL.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kit.h"
#include "kit_internal.h"

namespace {

struct Settings {
  std::string title_sjis;
  bool log_file = true;
  bool windowed = false;
  ColorValue color_key = 0;
};

struct Runtime {
  SDL_Window* window = nullptr;
  std::vector<std::uint32_t> back_buffer;
  int target = kTargetScreen;
  bool quit = false;
  bool active = true;
};

Settings g_settings;
Runtime* g_rt = nullptr;

void Fail(const char* what) { std::fprintf(stderr, "board-demo: %s\n", what); }

void HandleEvent(const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
      g_rt->quit = true;
      break;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_CLOSE) g_rt->quit = true;
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) g_rt->active = true;
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) g_rt->active = false;
      break;
    default:
      break;
  }
}

void PumpEvents() {
  SDL_Event e;
  while (SDL_PollEvent(&e)) HandleEvent(e);
}

}  // namespace

namespace kit {

bool IsStarted() { return g_rt != nullptr; }

PixelBuffer BackBuffer() {
  if (!g_rt) return {};
  return {g_rt->back_buffer.data(), kScreenWidth, kScreenHeight, kScreenWidth * 4};
}

PixelBuffer CurrentTarget() {
  if (!g_rt) return {};
  if (g_rt->target == kTargetBackBuffer) return BackBuffer();
  SDL_Surface* s = SDL_GetWindowSurface(g_rt->window);
  if (!s || s->format->BytesPerPixel != 4) return {};
  return {static_cast<std::uint32_t*>(s->pixels), s->w, s->h, s->pitch};
}

void TargetDrawn() {
  if (g_rt && g_rt->target == kTargetScreen) SDL_UpdateWindowSurface(g_rt->window);
}

void WaitWhileInactive() {
  if (!g_rt) return;
  PumpEvents();
  while (!g_rt->active && !g_rt->quit) {
    SDL_Delay(1);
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
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    Fail("no display");
    return -1;
  }
  const std::string title = kit::ShiftJisToUtf8(g_settings.title_sjis.c_str());
  SDL_Window* window =
      SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                       kit::kScreenWidth, kit::kScreenHeight, SDL_WINDOW_SHOWN);
  if (!window) {
    Fail("the window could not be created");
    SDL_Quit();
    return -1;
  }
  g_rt = new Runtime;
  g_rt->window = window;
  g_rt->back_buffer.assign(static_cast<std::size_t>(kit::kScreenWidth) * kit::kScreenHeight, 0);
  std::string error;
  if (!kit::OpenDefaultFont(&error)) {
    Fail(error.c_str());
    EndLibrary();
    return -1;
  }
  return 0;
}

int EndLibrary() {
  if (!g_rt) return 0;
  kit::CloseDefaultFont();
  SDL_DestroyWindow(g_rt->window);
  delete g_rt;
  g_rt = nullptr;
  SDL_Quit();
  return 0;
}

int ProcessMessage() {
  if (!g_rt) return -1;
  kit::WaitWhileInactive();
  return g_rt->quit ? -1 : 0;
}

int SelectDrawTarget(int target) {
  if (target != kTargetBackBuffer && target != kTargetScreen) return -1;
  kit::WaitWhileInactive();
  if (g_rt) g_rt->target = target;
  return 0;
}

int PresentBackBuffer() {
  if (!g_rt) return -1;
  kit::WaitWhileInactive();
  SDL_Surface* screen = SDL_GetWindowSurface(g_rt->window);
  if (!screen) return -1;
  SDL_Surface* back = SDL_CreateRGBSurfaceWithFormatFrom(
      g_rt->back_buffer.data(), kit::kScreenWidth, kit::kScreenHeight, 32,
      kit::kScreenWidth * 4, SDL_PIXELFORMAT_XRGB8888);
  if (back) {
    SDL_BlitSurface(back, nullptr, screen, nullptr);
    SDL_FreeSurface(back);
  }
  SDL_UpdateWindowSurface(g_rt->window);
  return 0;
}
