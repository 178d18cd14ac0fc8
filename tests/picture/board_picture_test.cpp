// The whole board picture, drawn by the demo's DrawBoard on the real kit.
#include <cstdint>
#include <set>

#include "demo.h"
#include "picture_support.h"

namespace picture {
namespace {

// Pointer and cell as PollInput would store them.
void Hover(int x, int y) {
  g_pointer_x = x;
  g_pointer_y = y;
  g_hovered_column = BoardIndex(x);
  g_hovered_row = BoardIndex(y);
}

Image Board(int x, int y) {
  ClearTarget();
  Hover(x, y);
  DrawBoard();
  return Snapshot();
}

bool Within(int x, int y, int x0, int y0, int x1, int y1) {
  return x >= x0 && x <= x1 && y >= y0 && y <= y1;
}

using BoardPicture = KitTest;

TEST_F(BoardPicture, GridIsFourWhiteBandsTenPixelsWide) {
  const Image img = Board(-20, 500);
  // Below the texts, white is exactly the four bands: columns 195..204 and
  // 295..304 over rows 100..399, rows 195..204 and 295..304 over columns
  // 100..399 (a band from 195.0 to 205.0 covers pixel columns 195..204).
  auto band = [](int x, int y) {
    return Within(x, y, 195, 100, 204, 399) || Within(x, y, 295, 100, 304, 399) ||
           Within(x, y, 100, 195, 399, 204) || Within(x, y, 100, 295, 399, 304);
  };
  for (int y = 40; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      ASSERT_EQ(img.at(x, y) == kWhite, band(x, y)) << "at " << x << "," << y;
}

TEST_F(BoardPicture, RingIsThirteenPixelsWideOnItsCentreLines) {
  const Image img = Board(-20, 500);
  for (int i = 100; i < 200; ++i) {
    const bool ring = (i >= 107 && i <= 119) || (i >= 181 && i <= 193);
    EXPECT_EQ(img.at(i, 150) == kRed, ring) << "row 150, x " << i;
    EXPECT_EQ(img.at(150, i) == kRed, ring) << "column 150, y " << i;
  }
  EXPECT_EQ(BoundsOfColour(img, kRed), (Box{107, 107, 193, 193}));
  // The hole is background.
  EXPECT_EQ(img.at(150, 150), kBlack);
  EXPECT_EQ(img.at(120, 150), kBlack);
}

TEST_F(BoardPicture, CrossMeetsTheGridBandsWithoutBreakingThem) {
  const Image img = Board(-20, 500);
  // The bands' square-cut corners lie about 5.3 px beyond the end points,
  // 0.3 px into the grid bands at x = 200 and y = 200, 300: not enough to
  // reach a pixel centre, so blue stops right at the bands' edge pixels.
  EXPECT_EQ(BoundsOfColour(img, kBlue), (Box{105, 205, 194, 294}));
  EXPECT_EQ(img.at(150, 250), kBlue);
  EXPECT_EQ(img.at(115, 205), kBlue);  // next to the corner at (115.3, 204.7)
  EXPECT_EQ(img.at(115, 204), kWhite);
  EXPECT_EQ(img.at(193, 285), kBlue);  // near the corner at (195.3, 284.7)
  EXPECT_EQ(img.at(195, 285), kWhite);
}

// For every cell: the yellow pixels are exactly the four sides, 5 px wide and
// centred 5 px inside the cell, with the outer 2.5 x 2.5 corner squares left
// to what lies beneath; everything else is the picture without the outline.
TEST_F(BoardPicture, OutlineSidesAreFivePixelsWideOnEveryCell) {
  const Image base = Board(-20, 500);
  for (int column = 0; column < 3; ++column)
    for (int row = 0; row < 3; ++row) {
      const int x0 = column * 100 + 105, y0 = row * 100 + 105;
      const int x1 = x0 + 90, y1 = y0 + 90;
      const int px = column * 100 + 150, py = row * 100 + 150;
      const Image img = Board(px, py);
      auto side = [&](int x, int y) {
        return Within(x, y, x0, y0 - 3, x1 - 1, y0 + 1) ||  // top
               Within(x, y, x0 - 3, y0, x0 + 1, y1 - 1) ||  // left
               Within(x, y, x1 - 3, y0, x1 + 1, y1 - 1) ||  // right
               Within(x, y, x0, y1 - 3, x1 - 1, y1 + 1);    // bottom
      };
      for (int y = 40; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
          if (side(x, y))
            ASSERT_EQ(img.at(x, y), kYellow)
                << "cell " << column << "," << row << " at " << x << "," << y;
          else
            ASSERT_EQ(img.at(x, y), base.at(x, y))
                << "cell " << column << "," << row << " at " << x << "," << y;
        }
      // Cell (2, 2) reaches no further than 397 (its sides end at 397.5).
      EXPECT_LE(BoundsOfColour(img, kYellow).x1, x1 + 1);
    }
  const Image corner = Board(350, 350);
  EXPECT_EQ(BoundsOfColour(corner, kYellow), (Box{302, 302, 396, 396}));
  EXPECT_EQ(corner.at(396, 396), kBlack);  // the outer corner square, on black
  EXPECT_EQ(corner.at(303, 303), kWhite);  // ... and over the grid bands
}

TEST_F(BoardPicture, NoOutlineWhileThePointerIsOffTheBoard) {
  for (const auto& [x, y] : {std::pair{250, 50}, {50, 250}, {-20, 500}, {700, 300}, {400, 400}}) {
    const Image img = Board(x, y);
    EXPECT_TRUE(BoundsOfColour(img, kYellow).empty()) << x << "," << y;
  }
}

TEST_F(BoardPicture, UsesOnlyTheFiveColours) {
  const std::set<std::uint32_t> allowed = {kWhite, kBlack, kRed, kBlue, kYellow};
  for (const auto& [x, y] : {std::pair{150, 150}, {150, 250}, {250, 250}, {-20, 500}}) {
    const Image img = Board(x, y);
    for (int py = 0; py < img.height; ++py)
      for (int px = 0; px < img.width; ++px)
        ASSERT_TRUE(allowed.count(img.at(px, py)))
            << std::hex << img.at(px, py) << std::dec << " at " << px << "," << py;
  }
}

TEST_F(BoardPicture, TextsShowThePointerAndCell) {
  const Image board = Board(-20, 500);
  ClearTarget();
  DrawTextFormatted(400, 0, kWhite, "MousePos(-20,500)");
  DrawTextFormatted(400, 20, kWhite, "BoardPos(-1,-1)");
  const Image texts = Snapshot();
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < board.width; ++x) ASSERT_EQ(board.at(x, y), texts.at(x, y));
  // Two lines, 16 px cells at y = 0 and y = 20, from x = 400.
  const Box ink = BoundsOfColour(texts, kWhite);
  EXPECT_GE(ink.x0, 400);
  EXPECT_LE(ink.x1, 400 + 17 * 8 - 1);
  EXPECT_LE(ink.y1, 35);
  EXPECT_TRUE(BoundsOf(texts, [](int, int y, std::uint32_t p) {
                return p == kWhite && y >= 16 && y < 20;
              }).empty());
}

}  // namespace
}  // namespace picture
