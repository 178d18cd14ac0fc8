// The input poll: Escape and the pointer-to-cell mapping.
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "demo.h"
#include "platform/kit.h"
#include "scripted_kit.h"

namespace {

// Zeroes all four globals so each test can see which of them PollInput wrote.
class PollInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetKit();
    g_pointer_x = g_pointer_y = g_hovered_column = g_hovered_row = 0;
  }
};

// Covers each cell edge and far values; 99 gives -1 even though (99 - 100) / 100 truncates to 0.
TEST(BoardIndex, MapsEachCoordinateByTheBoardRule) {
  const struct {
    std::int32_t coordinate;
    std::int32_t index;
  } cases[] = {
      {99, -1},  {100, 0},   {199, 0},     {200, 1},      {299, 1},      {300, 2},
      {399, 2},  {400, -1},  {0, -1},      {-1, -1},      {-5000, -1},   {479, -1},
      {639, -1}, {640, -1},  {100000, -1}, {INT_MIN, -1}, {INT_MAX, -1}, {INT_MIN + 100, -1},
      {-99, -1}, {-100, -1}, {-200, -1},   {-300, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(BoardIndex(c.coordinate), c.index) << c.coordinate;
}

TEST(BoardIndex, AgreesWithTheRangeRuleForRandomCoordinates) {
  // The fixed seed makes the million coordinates repeatable, and the cast of each 32-bit draw also
  // yields negatives.
  std::mt19937 rng(12345);
  for (int i = 0; i < 1000000; ++i) {
    const auto v = static_cast<std::int32_t>(rng());
    // For example, 250 maps to (250 - 100) / 100 = 1.
    const std::int32_t expected = (v >= 100 && v <= 399) ? (v - 100) / 100 : -1;
    ASSERT_EQ(BoardIndex(v), expected) << v;
  }
}

// The axes map independently, so (250, 450) gives column 1 but row -1.
TEST_F(PollInputTest, StoresPointerAndMapsEachAxisAlone) {
  const struct {
    int x, y, column, row;
  } cases[] = {
      {250, 450, 1, -1}, {50, 350, -1, 2},   {500, 50, -1, -1}, {150, 150, 0, 0},
      {399, 399, 2, 2},  {-20, 500, -1, -1}, {700, 300, -1, 2}, {199, 200, 0, 1},
  };
  for (const auto& c : cases) {
    Kit().pointer_x = c.x;
    Kit().pointer_y = c.y;
    EXPECT_EQ(PollInput(), 0);
    EXPECT_EQ(g_pointer_x, c.x);
    EXPECT_EQ(g_pointer_y, c.y);
    EXPECT_EQ(g_hovered_column, c.column) << c.x << "," << c.y;
    EXPECT_EQ(g_hovered_row, c.row) << c.x << "," << c.y;
  }
  EXPECT_EQ(Kit().Only("ReadPadWithKeys").front(), "ReadPadWithKeys(4097)");
}

TEST_F(PollInputTest, EscapeReadsNothingAndKeepsTheState) {
  Kit().pointer_x = 250;
  Kit().pointer_y = 250;
  // The pad readings are Escape alone, then Escape with other bits, then other bits without
  // Escape.
  Kit().pad = {kInputEscape, kInputEscape | 0x0fff, 0x0fff};
  EXPECT_EQ(PollInput(), -1);
  EXPECT_EQ(PollInput(), -1);
  EXPECT_EQ(Kit().Count("ReadMousePosition"), 0u);
  // Escape returns before the pointer is read, so the globals keep SetUp's zeros.
  EXPECT_EQ(g_pointer_x, 0);
  EXPECT_EQ(g_hovered_column, 0);

  // Every other bit is ignored.
  EXPECT_EQ(PollInput(), 0);
  // The third reading lacks Escape, so (250, 250) maps to cell (1, 1).
  EXPECT_EQ(g_hovered_column, 1);
  EXPECT_EQ(g_hovered_row, 1);
}

}  // namespace
