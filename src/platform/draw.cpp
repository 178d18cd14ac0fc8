// Colours, clearing and shapes, drawn into the current target.
#include <algorithm>

#include "kit.h"
#include "kit_internal.h"

ColorValue MakeColorValue(int red, int green, int blue) {
  if (!kit::IsStarted()) return 0;
  auto c = [](int v) { return static_cast<std::uint32_t>(std::clamp(v, 0, 255)); };
  return (c(red) << 16) | (c(green) << 8) | c(blue);
}

int ClearTarget() {
  kit::WaitWhileInactive();
  const kit::PixelBuffer t = kit::CurrentTarget();
  if (!t.pixels) return -1;
  for (int y = 0; y < t.height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(reinterpret_cast<unsigned char*>(t.pixels) +
                                                 static_cast<std::ptrdiff_t>(y) * t.stride);
    std::fill(row, row + t.width, 0u);
  }
  kit::TargetDrawn();
  return 0;
}

int DrawWideLine(int, int, int, int, ColorValue, int) { return 0; }
int PaintCircle(int, int, int, ColorValue, int) { return 0; }
