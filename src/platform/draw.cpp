// Colours, clearing and shapes, drawn into the current target.
//
// Pixel coverage: pixel (i, j) is the unit square [i, i+1) x [j, j+1), and a
// shape sets it when the pixel's centre (i + 0.5, j + 0.5) lies inside the
// shape, with the left and top edges inside and the right and bottom edges
// outside. So a band from x = 195.0 to x = 205.0 covers columns 195..204, and
// one from 102.5 to 107.5 covers columns 102..106 (the rule Cairo follows
// without antialiasing). Nothing is antialiased: each pixel is either left
// alone or set to exactly the colour given, with the unused top byte 0.
//
// Bands and discs are scan-converted here, row by row, rather than by Cairo:
// Cairo's RGB24 fills set the unused top byte to 0xFF, which would take a
// cleaning pass over every shape, and its 24.8 fixed-point coordinates would
// need the same pre-clipping anyway. Text goes through Cairo (text.cpp).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "kit.h"
#include "kit_internal.h"

namespace {

constexpr std::uint32_t kRgbMask = 0x00FFFFFFu;

bool Usable(const kit::PixelBuffer& t) {
  return t.pixels && t.width > 0 && t.height > 0 && t.stride >= t.width * 4 && t.stride % 4 == 0;
}

struct Point {
  double x;
  double y;
};

void FillRun(const kit::PixelBuffer& t, int y, std::int64_t from, std::int64_t to,
             std::uint32_t colour) {
  from = std::max<std::int64_t>(from, 0);
  to = std::min<std::int64_t>(to, t.width - 1);
  if (from > to) return;
  std::uint32_t* row = t.row(y);
  std::fill(row + from, row + to + 1, colour);
  if (t.drawn) t.drawn->Mark(y, static_cast<int>(from), static_cast<int>(to) + 1);
}

// Fills a convex polygon whose vertices lie within a pixel of the target:
// on each row, the pixels whose centres lie in [left, right) of the
// polygon's crossing at the row's centre line. An edge counts for the centre
// lines in [its lower y, its upper y), so a shared vertex is counted once.
void FillConvex(const kit::PixelBuffer& t, const Point* poly, int n, std::uint32_t colour) {
  struct Edge {
    double y0, y1, x0, slope;
  };
  std::array<Edge, 8> edges{};
  int m = 0;
  double min_y = poly[0].y, max_y = poly[0].y;
  for (int i = 0; i < n; ++i) {
    Point p = poly[i];
    Point q = poly[(i + 1) % n];
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
    if (p.y == q.y) continue;
    if (p.y > q.y) std::swap(p, q);
    edges[static_cast<std::size_t>(m++)] = {p.y, q.y, p.x, (q.x - p.x) / (q.y - p.y)};
  }
  const int first = std::max(static_cast<int>(std::ceil(min_y - 0.5)), 0);
  const int last = std::min(static_cast<int>(std::ceil(max_y - 0.5)) - 1, t.height - 1);
  for (int y = first; y <= last; ++y) {
    const double centre = y + 0.5;
    double left = t.width + 1.0, right = -1.0;
    for (int i = 0; i < m; ++i) {
      const Edge& e = edges[static_cast<std::size_t>(i)];
      if (centre < e.y0 || centre >= e.y1) continue;
      const double x = e.x0 + (centre - e.y0) * e.slope;
      left = std::min(left, x);
      right = std::max(right, x);
    }
    if (left >= right) continue;
    FillRun(t, y, static_cast<std::int64_t>(std::ceil(left - 0.5)),
            static_cast<std::int64_t>(std::ceil(right - 0.5)) - 1, colour);
  }
}

// Clips a convex polygon to the half-plane where sign * (coordinate - edge) >= 0
// on the chosen axis (Sutherland-Hodgman, one edge).
int ClipEdge(const Point* in, int n, Point* out, bool on_x, double edge, double sign) {
  auto inside = [&](const Point& p) { return sign * ((on_x ? p.x : p.y) - edge) >= 0.0; };
  int m = 0;
  for (int i = 0; i < n; ++i) {
    const Point& a = in[i];
    const Point& b = in[(i + 1) % n];
    const bool a_in = inside(a);
    const bool b_in = inside(b);
    if (a_in) out[m++] = a;
    if (a_in != b_in) {
      const double da = on_x ? a.x : a.y;
      const double db = on_x ? b.x : b.y;
      const double f = (edge - da) / (db - da);
      out[m++] = on_x ? Point{edge, a.y + f * (b.y - a.y)} : Point{a.x + f * (b.x - a.x), edge};
    }
  }
  return m;
}

}  // namespace

ColorValue MakeColorValue(int red, int green, int blue) {
  if (!kit::IsStarted()) return 0;
  auto c = [](int v) { return static_cast<std::uint32_t>(std::clamp(v, 0, 255)); };
  return (c(red) << 16) | (c(green) << 8) | c(blue);
}

int ClearTarget() {
  kit::WaitWhileInactive();
  const kit::PixelBuffer t = kit::CurrentTarget();
  if (!Usable(t)) return -1;
  if (t.drawn) {
    // Only what was drawn since the last clear can differ from black.
    t.drawn->ClearEach(
        [&](int y, int from, int to) { std::fill(t.row(y) + from, t.row(y) + to, 0u); });
  } else {
    for (int y = 0; y < t.height; ++y) std::fill(t.row(y), t.row(y) + t.width, 0u);
  }
  kit::TargetDrawn();
  return 0;
}

int DrawWideLine(int x1, int y1, int x2, int y2, ColorValue colour, int thickness) {
  kit::WaitWhileInactive();
  const kit::PixelBuffer t = kit::CurrentTarget();
  if (!Usable(t)) return -1;
  if (x1 == x2 && y1 == y2) return 0;  // no direction, nothing to draw

  // The band's four corners, in double: any int end points and thickness are
  // exact there, and the differences cannot overflow.
  double ax = x1, ay = y1, bx = x2, by = y2, half = thickness / 2.0;
  if (thickness <= 1) {
    // A one-pixel line through the pixel centres, first pixel in, last out.
    ax += 0.5;
    ay += 0.5;
    bx += 0.5;
    by += 0.5;
    half = 0.5;
  }
  const double dx = bx - ax;
  const double dy = by - ay;
  const double length = std::hypot(dx, dy);
  const double nx = -dy / length * half;
  const double ny = dx / length * half;

  // The band is first cut to a rectangle just larger than the target; that
  // leaves every pixel centre's coverage as it was and keeps the numbers small.
  std::array<Point, 8> a{Point{ax + nx, ay + ny}, Point{bx + nx, by + ny}, Point{bx - nx, by - ny},
                         Point{ax - nx, ay - ny}};
  std::array<Point, 8> b{};
  int n = 4;
  n = ClipEdge(a.data(), n, b.data(), true, -1.0, 1.0);
  n = ClipEdge(b.data(), n, a.data(), true, t.width + 1.0, -1.0);
  n = ClipEdge(a.data(), n, b.data(), false, -1.0, 1.0);
  n = ClipEdge(b.data(), n, a.data(), false, t.height + 1.0, -1.0);
  if (n < 3) return 0;

  FillConvex(t, a.data(), n, colour & kRgbMask);
  kit::TargetDrawn();
  return 0;
}

namespace {

// Half the width of the disc's run on the row `dy` rows from the centre, or
// -1 where the row lies outside it. A pixel belongs to the disc when
// dx^2 + dy^2 <= r^2 + r, which gives the centre row 2r+1 pixels and keeps
// the top and bottom rows from ending in a lone pixel. All in 64 bits, so any
// int radius is safe.
std::int64_t HalfRun(std::int64_t r, std::int64_t dy) {
  if (dy < -r || dy > r) return -1;
  const std::int64_t limit = r * r + r - dy * dy;
  auto h = static_cast<std::int64_t>(std::sqrt(static_cast<double>(limit)));
  while (h > 0 && h * h > limit) --h;
  while ((h + 1) * (h + 1) <= limit) ++h;
  return h;
}

}  // namespace

int PaintCircle(int x, int y, int radius, ColorValue colour, int fill) {
  kit::WaitWhileInactive();
  const kit::PixelBuffer t = kit::CurrentTarget();
  if (!Usable(t)) return -1;
  if (radius < 0) return 0;
  const std::uint32_t pixel = colour & kRgbMask;
  const std::int64_t r = radius;
  const std::int64_t cx = x;
  const std::int64_t cy = y;
  const std::int64_t first = std::max<std::int64_t>(cy - r, 0);
  const std::int64_t last = std::min<std::int64_t>(cy + r, t.height - 1);
  for (std::int64_t row = first; row <= last; ++row) {
    const std::int64_t dy = row - cy;
    const std::int64_t h = HalfRun(r, dy);
    if (fill) {
      FillRun(t, static_cast<int>(row), cx - h, cx + h, pixel);
      continue;
    }
    // The rim: the disc's pixels with a neighbour (left, right, above or
    // below) outside it.
    const std::int64_t inner = std::min({HalfRun(r, dy - 1), HalfRun(r, dy + 1), h - 1});
    if (inner < 0) {
      FillRun(t, static_cast<int>(row), cx - h, cx + h, pixel);
    } else {
      FillRun(t, static_cast<int>(row), cx - h, cx - inner - 1, pixel);
      FillRun(t, static_cast<int>(row), cx + inner + 1, cx + h, pixel);
    }
  }
  kit::TargetDrawn();
  return 0;
}
