// Text in the default font, and the Shift-JIS conversion, on the real kit.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "picture_support.h"

namespace picture {
namespace {

constexpr std::uint32_t kBackground = 0x123456;
constexpr std::uint32_t kInk = 0x01FE80;

// Shift-JIS spellings.
const std::string kA = "\x82\xA0";   // あ, two bytes
const std::string kMe = "\x96\xDA";  // 目, two bytes
const std::string kHalfKa = "\xB6";  // ｶ, one byte (half-width katakana)
const std::string kTitle = "Tavrin\x83Q\x81[\x83\x80\x81i\x82R\x96\xDA\x95\xC0\x82\xD7\x81jv0.03";

using Text = KitTest;

void FillBackground() { PaintCircle(320, 240, 1000, kBackground, 1); }

int CountInk(const Image& img) {
  return Count(img, [](int, int, std::uint32_t p) { return p == kInk; });
}

TEST_F(Text, DrawsOnlyGlyphPixelsInExactlyTheColourInsideTheCells) {
  FillBackground();
  const std::string text = "MousePos(-20,500) " + kMe + kA + kHalfKa + "!";
  ASSERT_EQ(DrawTextFormatted(100, 50, kInk, "%s", text.c_str()), 0);
  const Image img = Snapshot();
  // Every pixel is either left alone or exactly the colour.
  EXPECT_EQ(Count(img, [](int, int, std::uint32_t p) { return p != kBackground && p != kInk; }), 0);
  // 18 + 1 half-width cells, two full-width ones, then two half-width ones.
  const int width = 19 * 8 + 2 * 16 + 2 * 8;
  const Box ink = BoundsOfColour(img, kInk);
  ASSERT_FALSE(ink.empty());
  EXPECT_GE(ink.x0, 100);
  EXPECT_LE(ink.x1, 100 + width - 1);
  EXPECT_GE(ink.y0, 50);
  EXPECT_LE(ink.y1, 50 + 15);
  // Each cell but the blank's holds ink; the blank (the 19th cell) none.
  int x = 100;
  for (std::size_t i = 0; i < text.size();) {
    const int cell =
        static_cast<unsigned char>(text[i]) >= 0x81 && static_cast<unsigned char>(text[i]) <= 0x9F
            ? 16
            : 8;
    const int n = Count(img, [&](int px, int py, std::uint32_t p) {
      return p == kInk && px >= x && px < x + cell && py >= 50 && py < 66;
    });
    if (text[i] == ' ')
      EXPECT_EQ(n, 0) << "the blank at x " << x;
    else
      EXPECT_GT(n, 0) << "the cell at x " << x;
    x += cell;
    i += cell == 16 ? 2 : 1;
  }
}

// Characters sit on a fixed pitch: a text looks the same as its characters
// drawn one by one, 8 px apart for a one-byte character and 16 px for a
// two-byte one, and a text starting off the target's left edge shows only
// the characters whose cells reach into it.
TEST_F(Text, CharactersSitOnAFixedPitch) {
  struct Case {
    int x;
    std::string text;
  };
  const Case cases[] = {
      {10, "WiW.mM"}, {10, kA + "A" + kMe + "g"}, {10, kHalfKa + "W" + kHalfKa},
      {-24, "ABCD"},  {-16, kA + "Wj"},           {630, "QRS"},
  };
  for (const Case& c : cases) {
    ClearTarget();
    DrawTextFormatted(c.x, 200, kInk, "%s", c.text.c_str());
    const Image whole = Snapshot();
    ClearTarget();
    int x = c.x;
    for (std::size_t i = 0; i < c.text.size();) {
      const bool two = static_cast<unsigned char>(c.text[i]) >= 0x81 &&
                       static_cast<unsigned char>(c.text[i]) <= 0x9F;
      const std::string one = c.text.substr(i, two ? 2 : 1);
      DrawTextFormatted(x, 200, kInk, "%s", one.c_str());
      x += two ? 16 : 8;
      i += two ? 2 : 1;
    }
    const Image parts = Snapshot();
    EXPECT_GT(CountInk(whole), 0) << c.text;
    EXPECT_EQ(whole.pixels, parts.pixels) << "\"" << c.text << "\" at x " << c.x;
  }
}

// The 16-pixel cell: tall glyphs fill nearly all of it, descenders stay in
// it, and a full-width glyph spreads over most of its 16 columns.
TEST_F(Text, GlyphsFillTheSixteenPixelCell) {
  DrawTextFormatted(0, 100, kInk, "(|)gjy");
  Box ink = BoundsOfColour(Snapshot(), kInk);
  EXPECT_GE(ink.y0, 100);
  EXPECT_LE(ink.y0, 102);
  EXPECT_GE(ink.y1, 113);
  EXPECT_LE(ink.y1, 115);

  ClearTarget();
  DrawTextFormatted(0, 100, kInk, "%s", kMe.c_str());
  ink = BoundsOfColour(Snapshot(), kInk);
  EXPECT_LE(ink.x0, 4);
  EXPECT_GE(ink.x1, 12);  // well into the cell's second half
  EXPECT_LE(ink.x1, 15);
  EXPECT_GE(ink.y1 - ink.y0 + 1, 12);
}

// A result longer than 1,023 bytes is cut there, never in the middle of a
// two-byte character and never past the buffer.
TEST_F(Text, LongResultsAreCutAtWholeCharacters) {
  struct Case {
    std::size_t fill;   // one-byte characters before the two-byte one
    bool second_drawn;  // whether あ survives
  };
  const Case cases[] = {{1021, true}, {1022, false}, {1023, false}, {4000, false}};
  for (const Case& c : cases) {
    ClearTarget();
    const std::string text = std::string(c.fill, 'A') + kA;
    // The 'A's lie off the left edge, so あ's cell would start at x = 100.
    const int x = 100 - static_cast<int>(c.fill) * 8;
    EXPECT_EQ(DrawTextFormatted(x, 0, kInk, "%s", text.c_str()), 0);
    const Image img = Snapshot();
    const int at_100 =
        Count(img, [](int px, int, std::uint32_t p) { return p == kInk && px >= 100; });
    if (c.second_drawn)
      EXPECT_GT(at_100, 0) << c.fill;
    else
      EXPECT_EQ(at_100, 0) << c.fill;
  }
  // A format that expands far beyond the buffer.
  EXPECT_EQ(DrawTextFormatted(0, 0, kInk, "%5000d|%s", 1, std::string(3000, 'x').c_str()), 0);
}

TEST_F(Text, InvalidShiftJisIsDrawnSafely) {
  for (const char* bad : {"\x81", "\x81\x20", "A\x9F", "\xFF\xFE\xFD", "\x80\xA0", "\xE0\x7F"}) {
    ClearTarget();
    EXPECT_EQ(DrawTextFormatted(0, 0, kInk, "%s", bad), 0) << bad;
    EXPECT_EQ(Count(Snapshot(), [](int, int, std::uint32_t p) { return p != 0 && p != kInk; }), 0);
  }
}

TEST_F(Text, FarAwayPositionsDrawNothing) {
  const int v[] = {INT_MIN, -1000, 1000, INT_MAX - 8, INT_MAX};
  for (int x : v)
    for (int y : {INT_MIN, -17, 0, 480, INT_MAX}) {
      if (x > -1000 && x < 1000 && y == 0) continue;
      EXPECT_EQ(DrawTextFormatted(x, y, kInk, "MousePos(%d,%d)", x, y), 0);
    }
  EXPECT_EQ(DrawTextFormatted(INT_MAX - 8, 0, kInk, "%s", std::string(1000, 'W').c_str()), 0);
  EXPECT_EQ(CountInk(Snapshot()), 0);
}

TEST(ShiftJis, ConvertsToUtf8) {
  const std::pair<std::string, std::string> cases[] = {
      {kTitle, "Tavrinゲーム（３目並べ）v0.03"},
      {"Press [ESC]key", "Press [ESC]key"},
      {kHalfKa, "ｶ"},
      {"\x81", "\xEF\xBF\xBD"},      // lead byte at the end
      {"\x81 A", "\xEF\xBF\xBD A"},  // lead byte without a trail byte
      {"\xFF", "\xEF\xBF\xBD"},      // unassigned byte
      {"\x80\xA0", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"", ""},
  };
  for (const auto& [sjis, utf8] : cases) EXPECT_EQ(kit::ShiftJisToUtf8(sjis.c_str()), utf8);
  EXPECT_EQ(kit::ShiftJisToUtf8(nullptr), "");
}

// With no font at all the kit refuses to start and says why. Fontconfig is
// set up once per process, so this runs in a fresh one.
TEST(NoFont, StartFailsWithAClearMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        char dir[] = "/tmp/picture-nofont-XXXXXX";
        if (!mkdtemp(dir)) std::exit(2);
        const std::string conf = std::string(dir) + "/fonts.conf";
        if (FILE* f = std::fopen(conf.c_str(), "w")) {
          std::fputs("<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n", f);
          std::fclose(f);
        }
        setenv("FONTCONFIG_FILE", conf.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        const std::string title = "picture test no font " + std::to_string(getpid());
        SetTitleText(title.c_str());
        const int started = StartLibrary();
        std::remove(conf.c_str());
        rmdir(dir);
        std::exit(started == -1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "no usable font");
}

}  // namespace
}  // namespace picture
