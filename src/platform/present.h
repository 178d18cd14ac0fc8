// The present path: the back buffer, the copy into the window at the
// display's vertical blank, and what the window shows when it must repaint.
// Shared by the kit's files; not part of the flat API.
#pragma once

#include <X11/Xlib.h>

#include <string>

#include "kit_internal.h"

namespace kit::present {

// The window's visual: 24-bit XRGB TrueColor where the display has one (the
// default visual first), else the default visual if it is TrueColor of 15
// to 30 bits, converted at each present. False, with `error` set, when the
// display offers none of these.
struct VisualChoice {
  VisualID id = 0;
  int depth = 0;
};
bool ChooseVisual(Display* dpy, VisualChoice* choice, std::string* error);

// Asks the display for two blanks to measure its refresh period from, while
// the rest of the start-up goes on. Does nothing without the Present
// extension.
void BeginMeasuring(Display* dpy);
// Drops a measurement that Start did not take.
void EndMeasuring();

// Sets up presents into `window` (made with `visual`), finishing the
// measurement. `dpy` null: no display (SDL's invisible drivers), presents
// keep a timeline at `refresh_rate` and show nothing, as they do on a
// display without the Present extension. False with `error` on failure.
bool Start(Display* dpy, Window window, const VisualChoice& visual, int refresh_rate,
           std::string* error);
// Releases everything Start made; the window itself is not the present's.
void Stop();

// The 640x480 XRGB back buffer; empty before Start.
PixelBuffer BackBuffer();

// Waits for the vertical blank and copies the back buffer into the window,
// returning once the copy is done. The back buffer keeps its content.
void PresentBackBuffer();

// Shows `pixels` (640x480 XRGB) in the window at once, without a blank.
void ShowNow(const PixelBuffer& pixels);

// Repaints a part of the window from what it last showed (black beyond the
// 640x480 picture).
void Repaint(int x, int y, int width, int height);

// Takes the event if it is one of Present's; true then.
bool HandleEvent(XEvent* event);

}  // namespace kit::present
