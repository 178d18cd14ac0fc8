// The frame-time overlay: the hint, and the frame rate from a 60-frame
// history of frame times.
#include "demo.h"
#include "platform/kit.h"

FrameStats g_frame_stats;

void DrawFrameStats() {
  static const ColorValue white = MakeColorValue(255, 255, 255);
  FrameStats& s = g_frame_stats;

  ++s.frame_counter;

  // A sample runs from the previous call's second reading to this call's
  // first. The first call has nothing before it, so its sample is measured
  // from its own reading and is 0: the first average then holds no made-up
  // time, only the 58 real frames it covers (and two zero slots).
  const std::uint32_t now = ReadMilliseconds(0);
  if (!s.stamp_taken) {
    s.stamp = now;
    s.stamp_taken = true;
  }
  s.frame_times[s.frame_counter % kFrameHistorySize] = static_cast<std::int32_t>(now - s.stamp);
  s.stamp = ReadMilliseconds(0);

  if (s.frame_counter % kFrameHistorySize == kFrameHistorySize - 1) {
    std::uint32_t total = 0;  // modulo 2^32, read as signed below
    for (const std::int32_t t : s.frame_times) total += static_cast<std::uint32_t>(t);
    s.average = static_cast<std::int32_t>(total) / kFrameHistorySize;
  }

  DrawTextFormatted(0, 0, white, "Press [ESC]key, you can Finish");
  if (s.average != 0) {
    DrawTextFormatted(0, 20, white, "%.1fFPS  %dms", 1000.0 / s.average, s.average);
  }
}
