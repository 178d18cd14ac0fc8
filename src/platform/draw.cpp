// Colours, clearing and shapes, drawn into the current target.
//
// Pixel coverage: pixel (i, j) is the unit square [i, i+1) x [j, j+1), and a
// shape sets it when the pixel's centre (i + 0.5, j + 0.5) lies inside the
// shape, with the left and top edges inside and the right and bottom edges
// outside. So a band from x = 195.0 to x = 205.0 covers columns 195..204, and
// one from 102.5 to 107.5 covers columns 102..106. Nothing is antialiased:
// each pixel is either left alone or set to exactly the colour given.
#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "kit.h"
#include "kit_internal.h"

namespace {

constexpr std::uint32_t kRgbMask = 0x00FFFFFFu;

std::uint32_t* Row(const kit::PixelBuffer& t, int y) {
  return reinterpret_cast<std::uint32_t*>(reinterpret_cast<unsigned char*>(t.pixels) +
                                          static_cast<std::ptrdiff_t>(y) * t.stride);
}

bool Usable(const kit::PixelBuffer& t) {
  return t.pixels && t.width > 0 && t.height > 0 && t.stride >= t.width * 4 && t.stride % 4 == 0;
}

// A Cairo context over the current target's pixels, kept while the target
// (its pixels, size and stride) stays the same.
struct CairoTarget {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  kit::PixelBuffer buffer;
};
CairoTarget g_cairo;

void ReleaseCairo() {
  if (g_cairo.cr) cairo_destroy(g_cairo.cr);
  if (g_cairo.surface) cairo_surface_destroy(g_cairo.surface);
  g_cairo = {};
}

cairo_t* ContextFor(const kit::PixelBuffer& t) {
  const kit::PixelBuffer& c = g_cairo.buffer;
  if (g_cairo.cr && c.pixels == t.pixels && c.width == t.width && c.height == t.height &&
      c.stride == t.stride)
    return g_cairo.cr;
  ReleaseCairo();
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(t.pixels), CAIRO_FORMAT_RGB24, t.width, t.height, t.stride);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_t* cr = cairo_create(surface);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  g_cairo = {surface, cr, t};
  return cr;
}

// Cairo's RGB24 fills write 0xFF into the unused top byte; the back buffer
// keeps it 0, so the rows a shape may have touched are cleaned afterwards.
void ClearUnusedByte(const kit::PixelBuffer& t, int x0, int y0, int x1, int y1) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, t.width);
  y1 = std::min(y1, t.height);
  for (int y = y0; y < y1; ++y) {
    std::uint32_t* row = Row(t, y);
    for (int x = x0; x < x1; ++x) row[x] &= kRgbMask;
  }
}

struct Point {
  double x;
  double y;
};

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
  for (int y = 0; y < t.height; ++y) std::fill(Row(t, y), Row(t, y) + t.width, 0u);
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

  // Cairo works in 24.8 fixed point, so the band is first cut to a rectangle
  // just larger than the target; that leaves every pixel centre's coverage as
  // it was.
  std::array<Point, 8> a{Point{ax + nx, ay + ny}, Point{bx + nx, by + ny}, Point{bx - nx, by - ny},
                         Point{ax - nx, ay - ny}};
  std::array<Point, 8> b{};
  int n = 4;
  n = ClipEdge(a.data(), n, b.data(), true, -1.0, 1.0);
  n = ClipEdge(b.data(), n, a.data(), true, t.width + 1.0, -1.0);
  n = ClipEdge(a.data(), n, b.data(), false, -1.0, 1.0);
  n = ClipEdge(b.data(), n, a.data(), false, t.height + 1.0, -1.0);
  if (n < 3) return 0;

  cairo_t* cr = ContextFor(t);
  if (!cr) return -1;
  double min_x = a[0].x, max_x = a[0].x, min_y = a[0].y, max_y = a[0].y;
  cairo_new_path(cr);
  for (int i = 0; i < n; ++i) {
    const Point& p = a[static_cast<std::size_t>(i)];
    cairo_line_to(cr, p.x, p.y);
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, ((colour >> 16) & 0xFF) / 255.0, ((colour >> 8) & 0xFF) / 255.0,
                       (colour & 0xFF) / 255.0);
  cairo_fill(cr);
  cairo_surface_flush(g_cairo.surface);
  ClearUnusedByte(t, static_cast<int>(std::floor(min_x)), static_cast<int>(std::floor(min_y)),
                  static_cast<int>(std::ceil(max_x)) + 1, static_cast<int>(std::ceil(max_y)) + 1);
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

void FillRun(const kit::PixelBuffer& t, int y, std::int64_t from, std::int64_t to,
             std::uint32_t colour) {
  from = std::max<std::int64_t>(from, 0);
  to = std::min<std::int64_t>(to, t.width - 1);
  if (from > to) return;
  std::uint32_t* row = Row(t, y);
  std::fill(row + from, row + to + 1, colour);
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
