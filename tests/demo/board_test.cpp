// The board drawing's calls, against the scripted kit.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "demo.h"
#include "platform/kit.h"
#include "scripted_kit.h"

namespace {

using Calls = std::vector<std::string>;

// The scripted kit's colour values are 0xRRGGBB.
constexpr unsigned kWhite = 0xffffff, kBlack = 0, kRed = 0xff2020, kBlue = 0x4040ff,
                   kYellow = 0xffff20;

// Builds the exact text the scripted kit records for one DrawWideLine call; 96 bytes fit the name
// with six values at their widest, about 85 characters.
std::string Line(int x1, int y1, int x2, int y2, unsigned colour, int thickness) {
  char s[96];
  std::snprintf(s, sizeof s, "DrawWideLine(%d,%d,%d,%d,%u,%d)", x1, y1, x2, y2, colour, thickness);
  return s;
}

// Overlay text is always drawn in white, which the kit prints in decimal as 16777215.
std::string Text(int x, int y, const std::string& text) {
  return "DrawTextFormatted(" + std::to_string(x) + "," + std::to_string(y) + "," +
         std::to_string(kWhite) + "," + text + ")";
}

// The calls every board drawing makes before any outline: four white grid lines at 200 and 300
// spanning 100..400, a red disc under a smaller black one at cell (0, 0), and a blue cross in cell
// (0, 1) covering 110..190 by 210..290.
const Calls kGridAndMarks = {
    Line(200, 100, 200, 400, kWhite, 10),
    Line(300, 100, 300, 400, kWhite, 10),
    Line(100, 200, 400, 200, kWhite, 10),
    Line(100, 300, 400, 300, kWhite, 10),
    "PaintCircle(150,150,43," + std::to_string(kRed) + ",1)",
    "PaintCircle(150,150,30," + std::to_string(kBlack) + ",1)",
    Line(110, 210, 190, 290, kBlue, 15),
    Line(110, 290, 190, 210, kBlue, 15),
};

// Sets the pointer and hovered-cell globals directly, so drawing is checked apart from PollInput's
// mapping. MakeColorValue calls are dropped because they appear only on the first call in the
// process, so the results do not depend on test order.
Calls DrawWith(int x, int y, int column, int row) {
  ResetKit();
  g_pointer_x = x;
  g_pointer_y = y;
  g_hovered_column = column;
  g_hovered_row = row;
  DrawBoard();
  Calls drawn;
  for (const auto& c : Kit().calls)
    if (c.rfind("MakeColorValue", 0) != 0) drawn.push_back(c);
  return drawn;
}

// Runs in a fresh copy of the test program, since the colour values are
// function-local statics: exits 0 when only the first call took colours.
void FirstCallTakesColours() {
  ResetKit();
  DrawBoard();
  const Calls first = Kit().calls;
  const Calls expected = {"MakeColorValue(255,255,255)", "MakeColorValue(0,0,0)",
                          "MakeColorValue(255,32,32)", "MakeColorValue(64,64,255)",
                          "MakeColorValue(255,255,32)"};
  // The size check guards the five-element slice and requires drawing calls after the colours.
  bool ok = first.size() > 5 && Calls(first.begin(), first.begin() + 5) == expected;
  ResetKit();
  DrawBoard();
  // The second call must still draw, but without taking colours again.
  ok = ok && Kit().Count("MakeColorValue") == 0 && !Kit().calls.empty();
  std::exit(ok ? 0 : 1);
}

TEST(DrawBoard, TakesTheFiveColoursOnTheFirstCallOnly) {
  // The threadsafe style re-runs the test program for the child, so the statics start unset; the
  // empty pattern accepts any output.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FirstCallTakesColours(), ::testing::ExitedWithCode(0), "");
}

TEST(DrawBoard, OutlinesTheHoveredCellAfterTheMarks) {
  Calls expected = kGridAndMarks;
  // Cell (2, 1): corners (305, 205) and (395, 295); top, left, right, bottom.
  expected.push_back(Line(305, 205, 395, 205, kYellow, 5));
  // Column 2 spans x 300..400 and row 1 spans y 200..300; each edge is inset by 5.
  expected.push_back(Line(305, 205, 305, 295, kYellow, 5));
  expected.push_back(Line(395, 205, 395, 295, kYellow, 5));
  expected.push_back(Line(305, 295, 395, 295, kYellow, 5));
  // The overlay texts follow the outline at x 400, y 0 and y 20.
  expected.push_back(Text(400, 0, "MousePos(350,250)"));
  expected.push_back(Text(400, 20, "BoardPos(2,1)"));
  EXPECT_EQ(DrawWith(350, 250, 2, 1), expected);

  // Cell (0, 0) is outlined over its ring.
  const Calls origin = DrawWith(100, 100, 0, 0);
  // Index 8 is the first call after the eight grid-and-mark calls, so the top edge; index 11 is
  // the bottom edge.
  EXPECT_EQ(origin[8], Line(105, 105, 195, 105, kYellow, 5));
  EXPECT_EQ(origin[11], Line(105, 195, 195, 195, kYellow, 5));
}

// One off-board axis is enough to suppress the outline; the raw pointer values, even INT_MIN, are
// printed unchanged.
TEST(DrawBoard, DrawsNoOutlineOffTheBoardAndPrintsValuesAsTheyAre) {
  const struct {
    int x, y, column, row;
    const char* mouse;
    const char* board;
  } cases[] = {
      {250, 50, 1, -1, "MousePos(250,50)", "BoardPos(1,-1)"},
      {50, 250, -1, 1, "MousePos(50,250)", "BoardPos(-1,1)"},
      {-20, 500, -1, -1, "MousePos(-20,500)", "BoardPos(-1,-1)"},
      {700, 300, -1, 2, "MousePos(700,300)", "BoardPos(-1,2)"},
      {-2147483647 - 1, 2147483647, -1, -1, "MousePos(-2147483648,2147483647)", "BoardPos(-1,-1)"},
  };
  for (const auto& c : cases) {
    Calls expected = kGridAndMarks;
    expected.push_back(Text(400, 0, c.mouse));
    expected.push_back(Text(400, 20, c.board));
    EXPECT_EQ(DrawWith(c.x, c.y, c.column, c.row), expected) << c.mouse;
  }
}

}  // namespace
