// Keyboard, pad and pointer.
#include <SDL.h>
#include <SDL_syswm.h>

#include "kit.h"
#include "kit_internal.h"

namespace {

constexpr int kPadEscapeButton = 8;  // pad 1's ninth button

SDL_Joystick* g_pad1 = nullptr;

// Pad 1 is the first joystick; it may come and go while the program runs.
SDL_Joystick* Pad1() {
  if (g_pad1 && !SDL_JoystickGetAttached(g_pad1)) {
    SDL_JoystickClose(g_pad1);
    g_pad1 = nullptr;
  }
  if (!g_pad1 && SDL_NumJoysticks() > 0) g_pad1 = SDL_JoystickOpen(0);
  return g_pad1;
}

int g_last_x = 0;
int g_last_y = 0;

}  // namespace

namespace kit {

void ClosePads() {
  if (g_pad1) SDL_JoystickClose(g_pad1);
  g_pad1 = nullptr;
}

}  // namespace kit

int ReadPadWithKeys(int type) {
  if (!kit::IsStarted()) return 0;
  // The keyboard's state is the one after the events that ProcessMessage
  // handled at the start of the frame; pumping them again here would cost a
  // round of system calls a frame for nothing.
  kit::WaitWhileInactive();
  int bits = 0;
  if (type & 0x1000) {
    const Uint8* keys = SDL_GetKeyboardState(nullptr);
    if (keys[SDL_SCANCODE_ESCAPE]) bits |= kInputEscape;
  }
  if (type & 0x0001) {
    SDL_Joystick* pad = Pad1();
    if (pad) SDL_JoystickUpdate();  // the pad's state as of now
    if (pad && SDL_JoystickGetButton(pad, kPadEscapeButton)) bits |= kInputEscape;
  }
  return bits;
}

int ReadMousePosition(int* x, int* y) {
  if (SDL_Window* window = kit::KitWindow()) {
    // SDL's own mouse state is clamped to the window and forgets the pointer
    // once it leaves; on X11 the server knows where it really is.
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
      Window root = 0, child = 0;
      int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
      unsigned int mask = 0;
      if (XQueryPointer(info.info.x11.display, info.info.x11.window, &root, &child, &root_x,
                        &root_y, &win_x, &win_y, &mask)) {
        g_last_x = win_x;
        g_last_y = win_y;
      }
    } else if (SDL_GetMouseFocus() == window) {
      SDL_GetMouseState(&g_last_x, &g_last_y);
    }
  }
  if (x) *x = g_last_x;
  if (y) *y = g_last_y;
  return 0;
}
