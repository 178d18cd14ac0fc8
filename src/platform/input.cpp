// Keyboard, pad and pointer.
#include <SDL.h>
#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>

#include <cstdlib>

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

// The pointer comes from the X server, which knows where it is also outside
// the window (SDL's own state is clamped to the window and forgets the
// pointer once it leaves). The question goes out ahead, on the kit's own
// connection, once a frame's present is done and again after
// ProcessMessage, so that the answer is usually in by the time PollInput
// reads it and the frame spends no wait on the round trip.
bool g_pointer_asked = false;
xcb_query_pointer_cookie_t g_pointer_question{};

xcb_query_pointer_reply_t* TakePointerReply() {
  if (!g_pointer_asked) return nullptr;
  g_pointer_asked = false;
  xcb_generic_error_t* error = nullptr;
  xcb_query_pointer_reply_t* reply =
      xcb_query_pointer_reply(XGetXCBConnection(kit::OwnDisplay()), g_pointer_question, &error);
  std::free(error);  // the window is gone: the position stays as it was
  return reply;
}

}  // namespace

namespace kit {

void AskForPointer() {
  Display* dpy = OwnDisplay();
  if (g_pointer_asked || !dpy) return;
  xcb_connection_t* c = XGetXCBConnection(dpy);
  g_pointer_question = xcb_query_pointer(c, static_cast<xcb_window_t>(KitXWindow()));
  g_pointer_asked = true;
  xcb_flush(c);
}

void ForgetPointer() {
  if (g_pointer_asked && OwnDisplay()) {
    xcb_discard_reply(XGetXCBConnection(OwnDisplay()), g_pointer_question.sequence);
  }
  g_pointer_asked = false;
}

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
  if (kit::OwnDisplay()) {
    kit::AskForPointer();  // unless the question is already out
    if (xcb_query_pointer_reply_t* reply = TakePointerReply()) {
      if (reply->same_screen) {
        g_last_x = reply->win_x;
        g_last_y = reply->win_y;
      }
      std::free(reply);
    }
  } else if (SDL_Window* window = kit::KitWindow(); window && SDL_GetMouseFocus() == window) {
    SDL_GetMouseState(&g_last_x, &g_last_y);
  }
  if (x) *x = g_last_x;
  if (y) *y = g_last_y;
  return 0;
}
