// Colours, clearing, wide lines and discs on the real kit's back buffer.
#include <climits>
#include <cstdint>
#include <functional>
#include <tuple>

#include "picture_support.h"

namespace picture {
namespace {

TEST(KitBeforeStart, ColoursAreZeroAndDrawingFails) {
  EXPECT_EQ(MakeColorValue(255, 32, 32), 0u);
  EXPECT_EQ(ClearTarget(), -1);
  EXPECT_EQ(DrawWideLine(0, 0, 100, 100, 0xFFFFFF, 10), -1);
  EXPECT_EQ(PaintCircle(10, 10, 5, 0xFFFFFF, 1), -1);
  EXPECT_EQ(DrawTextFormatted(0, 0, 0xFFFFFF, "text %d", 1), -1);
}

using Shapes = KitTest;

TEST_F(Shapes, ColourValuesArePackedXrgbAndClamped) {
  const std::tuple<int, int, int, std::uint32_t> cases[] = {
      {255, 255, 255, 0xFFFFFF}, {0, 0, 0, 0},           {255, 32, 32, 0xFF2020},
      {64, 64, 255, 0x4040FF},   {-1, 300, 7, 0x00FF07}, {INT_MIN, INT_MAX, 128, 0x00FF80},
  };
  for (const auto& [r, g, b, want] : cases)
    EXPECT_EQ(MakeColorValue(r, g, b), want) << r << "," << g << "," << b;
}

TEST_F(Shapes, ClearMakesTheWholeTargetBlack) {
  DrawWideLine(0, 240, 640, 240, 0xFFFFFF, 480);
  ASSERT_GT(Count(Snapshot(), [](int, int, std::uint32_t p) { return p != 0; }), 0);
  EXPECT_EQ(ClearTarget(), 0);
  EXPECT_EQ(Count(Snapshot(), [](int, int, std::uint32_t p) { return p != 0; }), 0);
}

// A clear touches only what was drawn since the last one, so everything that
// draws must say where: after any mix of drawing, nothing may stay behind.
TEST_F(Shapes, ClearLeavesNothingOfAnyDrawingBehind) {
  const auto anything_left = [] {
    return Count(Snapshot(), [](int, int, std::uint32_t p) { return p != 0; });
  };
  const std::function<void()> drawings[] = {
      [] { DrawWideLine(110, 210, 190, 290, kBlue, 15); },
      [] { DrawWideLine(-50, -50, 700, 530, kWhite, 3); },
      [] { DrawWideLine(INT_MIN, 5, INT_MAX, 470, kWhite, 40); },
      [] { DrawWideLine(639, 0, 0, 479, kRed, 1); },
      [] { PaintCircle(150, 150, 43, kRed, 1); },
      [] { PaintCircle(630, 470, 30, kYellow, 0); },
      [] { PaintCircle(320, 240, 100000, kWhite, 1); },
      [] { DrawTextFormatted(600, 470, kWhite, "%s", "overhanging text"); },
      [] { DrawTextFormatted(-20, -5, kWhite, "%s", "\x83\x51\x81\x5b\x83\x80 ~|"); },
  };
  for (const auto& draw : drawings) draw();
  ASSERT_GT(anything_left(), 0);
  ClearTarget();
  EXPECT_EQ(anything_left(), 0);
  // Each alone, after a clear that had nothing to do.
  for (const auto& draw : drawings) {
    ClearTarget();
    draw();
    ClearTarget();
    EXPECT_EQ(anything_left(), 0);
  }
}

// Every colour comes out exactly as passed, with the unused top byte 0.
TEST_F(Shapes, ShapesSetExactlyTheColourGiven) {
  for (const std::uint32_t colour : {0xFFFFFFu, 0xFF2020u, 0x4040FFu, 0xFFFF20u, 0x010203u}) {
    ClearTarget();
    DrawWideLine(10, 10, 200, 150, colour, 15);
    PaintCircle(400, 300, 40, colour, 1);
    const Image img = Snapshot();
    EXPECT_EQ(Count(img, [&](int, int, std::uint32_t p) { return p != 0 && p != colour; }), 0)
        << std::hex << colour;
    EXPECT_GT(Count(img, [&](int, int, std::uint32_t p) { return p == colour; }), 0);
  }
}

struct LineCase {
  int x1, y1, x2, y2, thickness;
  Box want;  // the drawn pixels fill exactly this box
};

// A pixel is set when its centre lies in the band; edges on the left and top
// are in, on the right and bottom out.
TEST_F(Shapes, AxisAlignedBandsFillExactlyTheirPixels) {
  const LineCase cases[] = {
      {200, 100, 200, 400, 10, {195, 100, 204, 399}},  // grid band: 195.0..205.0
      {100, 300, 400, 300, 10, {100, 295, 399, 304}},
      {105, 105, 195, 105, 5, {105, 102, 194, 106}},  // outline side: 102.5..107.5
      {395, 305, 395, 395, 5, {392, 305, 396, 394}},  // reaches no further than 397.5
      {400, 50, 100, 50, 4, {100, 48, 399, 51}},      // drawn right to left
      {10, 10, 20, 10, 1, {10, 10, 19, 10}},          // one pixel: last point left out
      {10, 10, 10, 20, 0, {10, 10, 10, 19}},
      {30, 30, 40, 30, -7, {30, 30, 39, 30}},
      {-50, 5, 700, 5, 4, {0, 3, 639, 6}},  // clipped to the target
  };
  for (const LineCase& c : cases) {
    ClearTarget();
    EXPECT_EQ(DrawWideLine(c.x1, c.y1, c.x2, c.y2, 0xFFFFFF, c.thickness), 0);
    const Image img = Snapshot();
    const Box box = BoundsOfColour(img, 0xFFFFFF);
    EXPECT_EQ(box, c.want) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2 << " t"
                           << c.thickness;
    const int area = (c.want.x1 - c.want.x0 + 1) * (c.want.y1 - c.want.y0 + 1);
    EXPECT_EQ(Count(img, [](int, int, std::uint32_t p) { return p == 0xFFFFFF; }), area);
  }
}

// A slanted band: square ends through the end points, no caps.
TEST_F(Shapes, DiagonalBandHasSquareEnds) {
  DrawWideLine(110, 210, 190, 290, 0xFFFFFF, 15);
  const Image img = Snapshot();
  // The corners lie 7.5/sqrt(2) ~ 5.3 px beyond the end points on each axis.
  EXPECT_EQ(BoundsOfColour(img, 0xFFFFFF), (Box{105, 205, 194, 294}));
  // Along the centre line the band ends at the end points: (110, 210) lies on
  // the end edge, so the pixel just beyond it diagonally is outside.
  EXPECT_EQ(img.at(110, 210), 0xFFFFFFu);
  EXPECT_EQ(img.at(108, 208), 0u);
  EXPECT_EQ(img.at(150, 250), 0xFFFFFFu);
  // Across: 7.5 px either side of the centre line, measured perpendicularly.
  EXPECT_EQ(img.at(155, 245), 0xFFFFFFu);  // centre 7.07 px off the line
  EXPECT_EQ(img.at(156, 245), 0u);         // 7.78 px off
  EXPECT_EQ(img.at(145, 255), 0xFFFFFFu);  // the other side
  EXPECT_EQ(img.at(144, 255), 0u);
}

TEST_F(Shapes, OnePixelDiagonalHasOnePixelPerColumn) {
  DrawWideLine(10, 10, 60, 30, 0xFFFFFF, 1);
  const Image img = Snapshot();
  for (int x = 10; x < 60; ++x) {
    int n = 0;
    for (int y = 0; y < 60; ++y) n += img.at(x, y) == 0xFFFFFF ? 1 : 0;
    EXPECT_EQ(n, 1) << "column " << x;
  }
  EXPECT_EQ(img.at(10, 10), 0xFFFFFFu);
}

TEST_F(Shapes, ZeroLengthLinesDrawNothing) {
  for (int thickness : {-1, 0, 1, 2, 10, INT_MAX}) {
    EXPECT_EQ(DrawWideLine(320, 240, 320, 240, 0xFFFFFF, thickness), 0);
    EXPECT_EQ(DrawWideLine(INT_MIN, INT_MAX, INT_MIN, INT_MAX, 0xFFFFFF, thickness), 0);
  }
  EXPECT_EQ(Count(Snapshot(), [](int, int, std::uint32_t p) { return p != 0; }), 0);
}

TEST_F(Shapes, ExtremeLinesAreClippedNotBroken) {
  // Bands through the target from far outside keep their exact rows/columns.
  DrawWideLine(INT_MIN, 240, INT_MAX, 240, 0xFFFFFF, 10);
  Image img = Snapshot();
  EXPECT_EQ(BoundsOfColour(img, 0xFFFFFF), (Box{0, 235, 639, 244}));
  EXPECT_EQ(Count(img, [](int, int, std::uint32_t p) { return p == 0xFFFFFF; }), 640 * 10);

  ClearTarget();
  DrawWideLine(100, INT_MAX, 100, INT_MIN, 0xFFFFFF, 3);
  EXPECT_EQ(BoundsOfColour(Snapshot(), 0xFFFFFF), (Box{98, 0, 100, 479}));

  ClearTarget();
  DrawWideLine(INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0xFFFFFF, 3);
  img = Snapshot();
  EXPECT_EQ(img.at(100, 100), 0xFFFFFFu);
  EXPECT_EQ(img.at(100, 110), 0u);

  // None of these may crash, hang or trip the sanitizers.
  const int v[] = {INT_MIN, INT_MIN + 1, -1, 0, 320, INT_MAX - 1, INT_MAX};
  for (int a : v)
    for (int b : v)
      for (int t : {INT_MIN, 1, 2, 15, INT_MAX}) {
        EXPECT_EQ(DrawWideLine(a, b, b, a, 0xFFFFFF, t), 0);
        EXPECT_EQ(DrawWideLine(a, 0, b, 479, 0xFFFFFF, t), 0);
      }
  EXPECT_EQ(DrawWideLine(0, 0, 639, 479, 0xFFFFFF, INT_MAX), 0);
  EXPECT_EQ(Count(Snapshot(), [](int, int, std::uint32_t p) { return p != 0xFFFFFF; }), 0);
}

// The runs of set pixels on one row.
std::vector<std::pair<int, int>> Runs(const Image& img, int y, std::uint32_t colour) {
  std::vector<std::pair<int, int>> runs;
  for (int x = 0; x < img.width; ++x) {
    if (img.at(x, y) != colour) continue;
    if (!runs.empty() && runs.back().second == x - 1)
      runs.back().second = x;
    else
      runs.emplace_back(x, x);
  }
  return runs;
}

TEST_F(Shapes, FilledDiscIsOneSymmetricRunPerRow) {
  const int cx = 150, cy = 150;
  for (int r : {0, 1, 2, 5, 30, 43}) {
    ClearTarget();
    EXPECT_EQ(PaintCircle(cx, cy, r, 0xFF2020, 1), 0);
    const Image img = Snapshot();
    EXPECT_EQ(BoundsOfColour(img, 0xFF2020), (Box{cx - r, cy - r, cx + r, cy + r})) << "r " << r;
    int previous = 0;
    for (int y = cy - r; y <= cy + r; ++y) {
      const auto runs = Runs(img, y, 0xFF2020);
      ASSERT_EQ(runs.size(), 1u) << "r " << r << " row " << y;
      EXPECT_EQ(runs[0].first + runs[0].second, 2 * cx) << "r " << r << " row " << y;
      // Widening to the centre row, narrowing after it.
      const int width = runs[0].second - runs[0].first + 1;
      if (y <= cy)
        EXPECT_GE(width, previous);
      else
        EXPECT_LE(width, previous);
      previous = width;
    }
    EXPECT_EQ(Runs(img, cy, 0xFF2020)[0], std::make_pair(cx - r, cx + r));
    // Symmetric top to bottom too.
    for (int d = 1; d <= r; ++d)
      EXPECT_EQ(Runs(img, cy - d, 0xFF2020), Runs(img, cy + d, 0xFF2020));
  }
}

// The rim is exactly the disc's pixels that have a 4-neighbour outside it.
TEST_F(Shapes, RimIsTheDiscsBoundary) {
  for (int r : {0, 1, 3, 10, 43}) {
    ClearTarget();
    PaintCircle(200, 200, r, 0xFFFFFF, 1);
    const Image disc = Snapshot();
    ClearTarget();
    EXPECT_EQ(PaintCircle(200, 200, r, 0xFFFFFF, 0), 0);
    const Image rim = Snapshot();
    auto in = [&](int x, int y) { return disc.at(x, y) == 0xFFFFFF; };
    for (int y = 200 - r - 1; y <= 200 + r + 1; ++y)
      for (int x = 200 - r - 1; x <= 200 + r + 1; ++x) {
        const bool edge =
            in(x, y) && !(in(x - 1, y) && in(x + 1, y) && in(x, y - 1) && in(x, y + 1));
        EXPECT_EQ(rim.at(x, y) == 0xFFFFFF, edge) << "r " << r << " at " << x << "," << y;
      }
  }
}

TEST_F(Shapes, NegativeRadiusDrawsNothing) {
  for (int r : {-1, -43, INT_MIN}) {
    EXPECT_EQ(PaintCircle(150, 150, r, 0xFFFFFF, 1), 0);
    EXPECT_EQ(PaintCircle(150, 150, r, 0xFFFFFF, 0), 0);
  }
  EXPECT_EQ(Count(Snapshot(), [](int, int, std::uint32_t p) { return p != 0; }), 0);
}

TEST_F(Shapes, HugeDiscsAreClippedNotBroken) {
  EXPECT_EQ(PaintCircle(320, 240, INT_MAX, 0xFFFFFF, 1), 0);
  EXPECT_EQ(Count(Snapshot(), [](int, int, std::uint32_t p) { return p != 0xFFFFFF; }), 0);

  ClearTarget();
  // A rim far larger than the target passes it by entirely.
  EXPECT_EQ(PaintCircle(320, 240, 1 << 20, 0xFFFFFF, 0), 0);
  EXPECT_EQ(Count(Snapshot(), [](int, int, std::uint32_t p) { return p != 0; }), 0);

  // A disc whose edge crosses the target: its left-most pixel column lands
  // exactly where the arithmetic says.
  EXPECT_EQ(PaintCircle(INT_MAX, 100, INT_MAX - 600, 0x4040FF, 1), 0);
  EXPECT_EQ(Snapshot().at(600, 100), 0x4040FFu);
  EXPECT_EQ(Snapshot().at(599, 100), 0u);

  const int v[] = {INT_MIN, -1, 0, 320, INT_MAX};
  for (int x : v)
    for (int y : v)
      for (int r : {0, 1000, INT_MAX})
        for (int fill : {0, 1}) EXPECT_EQ(PaintCircle(x, y, r, 0xFFFFFF, fill), 0);
}

}  // namespace
}  // namespace picture
