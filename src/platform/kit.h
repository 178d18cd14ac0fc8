// The multimedia kit's flat interface: the demo's only way to the window,
// drawing, input and clock. Every operation runs on the main thread.
#pragma once

#include <cstdint>

// Draw-target codes for SelectDrawTarget.
inline constexpr int kTargetBackBuffer = -2;
inline constexpr int kTargetScreen = -4;

// ReadPadWithKeys: the request for keyboard plus pad 1, and the Escape bit
// (also set while pad 1's ninth button is down).
inline constexpr int kInputKeysAndPad1 = 0x1001;
inline constexpr int kInputEscape = 0x1000;

// A colour value in the back buffer's pixel format; opaque to callers.
using ColorValue = std::uint32_t;

// The program's entry point, with neutral stand-ins for the handle types.
// The kit's main() calls it and makes its result the process status.
using InstanceHandle = void*;
int WinMain(InstanceHandle instance, InstanceHandle previous_instance, char* command_line,
            int show_command);

// Settings recorded before StartLibrary. Each returns 0.
int SetTitleText(const char* shift_jis_title);
int EnableLogFile(int flag);
int ChangeWindowMode(int windowed);

// Opens the window and starts the kit: 0, or -1 with nothing left running.
int StartLibrary();
// Ends the kit and destroys the window. Returns 0.
int EndLibrary();

// 0 to go on; -1 once the window was asked to close or a quit arrived.
int ProcessMessage();

// kTargetBackBuffer or kTargetScreen: 0; any other code: -1, nothing changes.
int SelectDrawTarget(int target);
// Records the transparent colour of images the kit makes. Returns 0.
int SetColorKey(int red, int green, int blue);

// Fills the whole draw target with black.
int ClearTarget();
// Bit set of keyboard and pad state for kInputKeysAndPad1.
int ReadPadWithKeys(int type);
// The pointer in client-area pixels, not clamped. Returns 0.
int ReadMousePosition(int* x, int* y);

// Milliseconds of a monotonic clock as a 32-bit count that wraps; the
// argument is ignored.
std::uint32_t ReadMilliseconds(int ignored);
// Suspends the calling thread for that many milliseconds.
void Sleep(std::uint32_t milliseconds);

// The packed pixel for a colour; 0 before StartLibrary.
ColorValue MakeColorValue(int red, int green, int blue);
// A band `thickness` wide centred on the segment, cut square at both ends.
int DrawWideLine(int x1, int y1, int x2, int y2, ColorValue colour, int thickness);
// fill 1: a disc 2*radius+1 pixels across; fill 0: its rim. radius < 0: nothing.
int PaintCircle(int x, int y, int radius, ColorValue colour, int fill);
// printf-formats (at most 1,023 bytes, Shift-JIS) and draws the text in the
// default font with (x, y) the top-left of the first character's cell.
int DrawTextFormatted(int x, int y, ColorValue colour, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Waits for the vertical blank, then shows the back buffer in the window.
int PresentBackBuffer();
