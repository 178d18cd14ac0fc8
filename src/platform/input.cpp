// Keyboard, pad and pointer.
#include <SDL.h>

#include "kit.h"
#include "kit_internal.h"

int ReadPadWithKeys(int type) {
  if (!kit::IsStarted()) return 0;
  kit::WaitWhileInactive();
  int bits = 0;
  if (type & 0x1000) {
    const Uint8* keys = SDL_GetKeyboardState(nullptr);
    if (keys[SDL_SCANCODE_ESCAPE]) bits |= kInputEscape;
  }
  return bits;
}

int ReadMousePosition(int* x, int* y) {
  int mx = 0;
  int my = 0;
  if (kit::IsStarted()) SDL_GetMouseState(&mx, &my);
  if (x) *x = mx;
  if (y) *y = my;
  return 0;
}
