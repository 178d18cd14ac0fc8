// What the kit's files share among themselves; not part of the flat API.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SDL_Window;

namespace kit {

inline constexpr int kScreenWidth = 640;
inline constexpr int kScreenHeight = 480;

// A 32-bit XRGB pixel buffer (0x00RRGGBB per pixel), `stride` bytes a row.
// What may differ from black in a target: for each row, a span of columns
// [from, to) holding everything drawn there since the last clear, so that a
// clear need only touch those. Every drawing operation marks what it sets.
class DrawnRows {
 public:
  explicit DrawnRows(int height = 0) : spans_(static_cast<std::size_t>(height), Span{}) {}
  // Columns [from, to) of row y were drawn on.
  void Mark(int y, int from, int to) {
    Span& s = spans_[static_cast<std::size_t>(y)];
    s.from = std::min(s.from, from);
    s.to = std::max(s.to, to);
  }
  // Everything may have been drawn on.
  void MarkAll(int width) {
    for (Span& s : spans_) s = Span{0, width};
  }
  // Calls clear(y, from, to) for each row drawn on, then forgets them.
  template <typename Clear>
  void ClearEach(Clear clear) {
    for (std::size_t y = 0; y < spans_.size(); ++y) {
      Span& s = spans_[y];
      if (s.from < s.to) clear(static_cast<int>(y), s.from, s.to);
      s = Span{};
    }
  }

 private:
  struct Span {
    int from = 1 << 30;
    int to = 0;
  };
  std::vector<Span> spans_;
};

struct PixelBuffer {
  std::uint32_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  DrawnRows* drawn = nullptr;  // where drawing is recorded; null: not recorded

  std::uint32_t* row(int y) const {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<unsigned char*>(pixels) +
                                            static_cast<std::ptrdiff_t>(y) * stride);
  }
};

// True between a successful StartLibrary and EndLibrary.
bool IsStarted();

// The current draw target; empty (pixels == nullptr) before start-up.
PixelBuffer CurrentTarget();
// The kit's back buffer; empty before start-up.
PixelBuffer BackBuffer();
// To be called after drawing into the current target: the visible screen
// target is shown at once, the back buffer waits for PresentBackBuffer.
void TargetDrawn();

// While the window is inactive, keeps handling events, asleep on the
// display connections and on signals, and returns once it is active again
// or the program must end. Whether it is active is learnt from events,
// which ProcessMessage handles at the start of every frame; an active
// window costs this nothing.
void WaitWhileInactive();

// The kit's own X connection (present.cpp, window.cpp): handles what has
// come on it; sleeps until something comes or `deadline` (µs of
// MonotonicMicroseconds, 0: none) passes; whether a request sent with a
// serial at or after `serial` has failed; whether another client destroyed
// the window.
void HandleDisplayEvents();
void WaitForDisplay(std::uint64_t deadline);
bool XErrorSince(unsigned long serial);
bool WindowGone();

// The default font, opened by StartLibrary and closed by EndLibrary.
// OpenDefaultFont fills `error` and returns false when no font is usable.
bool OpenDefaultFont(std::string* error);
void CloseDefaultFont();

// Shift-JIS (code page 932) to UTF-8; undecodable bytes become U+FFFD.
std::string ShiftJisToUtf8(const char* text);

// The monotonic clock behind ReadMilliseconds, in microseconds and full 64
// bits, and an absolute sleep on it (resumed after signals).
std::uint64_t MonotonicMicroseconds();
void SleepUntilMicroseconds(std::uint64_t deadline);

// The kit's window; nullptr before start-up.
SDL_Window* KitWindow();

// Pad 1 (the first joystick): opened on demand by ReadPadWithKeys, closed by
// EndLibrary.
void ClosePads();

}  // namespace kit
