// The frame-time overlay of the real program in a private X server, read back
// through the kit's own text rendering.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "xvfb_harness.h"
// After the harness (it must see GoogleTest before Xlib).
#include "picture_support.h"

namespace {

constexpr int kCellWidth = 8;
constexpr int kLineHeight = 16;

// Reads text lines of a capture by rendering candidates with the kit,
// headless in this process, at the top-left of its back buffer.
class Overlay : public picture::KitTest {
 protected:
  // True when the captured line at (0, y) matches `text`'s rendering over
  // columns [0, columns).
  bool Matches(const xh::Image& shot, int y, const std::string& text, int columns) {
    ClearTarget();
    DrawTextFormatted(0, 0, MakeColorValue(255, 255, 255), "%s", text.c_str());
    const kit::PixelBuffer b = kit::BackBuffer();
    for (int row = 0; row < kLineHeight; ++row)
      for (int x = 0; x < columns; ++x)
        if (shot.at(x, y + row) != b.row(row)[x]) return false;
    return true;
  }

  // Reads the fixed-pitch line at (0, y) cell by cell, trying each character
  // of `alphabet` after what has been read so far.
  std::string Read(const xh::Image& shot, int y, const std::string& alphabet, int max_chars) {
    std::string read;
    for (int i = 0; i < max_chars; ++i) {
      if (RestIsBlack(shot, y, i * kCellWidth)) break;
      bool found = false;
      for (const char c : alphabet) {
        if (Matches(shot, y, read + c, (i + 1) * kCellWidth)) {
          read += c;
          found = true;
          break;
        }
      }
      if (!found) return read + "?";
    }
    return read;
  }

  static bool RestIsBlack(const xh::Image& shot, int y, int from_x) {
    for (int row = 0; row < kLineHeight; ++row)
      for (int x = from_x; x < 400; ++x)
        if (shot.at(x, y + row) != 0) return false;
    return true;
  }
};

TEST_F(Overlay, ShowsTheHintAndAConsistentFrameRateLine) {
  std::string error;
  auto server = xh::XServer::Start(&error);
  ASSERT_TRUE(server) << error;

  Display* dpy = server->display();
  const xh::TempDir runtime;
  auto child = xh::Child::Spawn(BOARD_DEMO_PATH, {},
                                xh::Environment({{"DISPLAY", server->name()},
                                                 {"SDL_VIDEODRIVER", {}},
                                                 {"XDG_RUNTIME_DIR", runtime.path()}}));
  const Window w = xh::FindWindowByPid(dpy, child->pid());
  ASSERT_NE(w, 0u) << child->Stderr();
  xh::MovePointerInClient(dpy, w, 600, 450);

  // The first average comes on the 59th frame, about a second in; give a
  // loaded machine far longer.
  xh::Image shot;
  const bool shown = xh::WaitUntil(
      [&] {
        shot = xh::CaptureClient(dpy, w);
        return shot.width == 640 && shot.at(0, 0) == 0 && !Matches(shot, 20, "", 400);
      },
      std::chrono::seconds(20));
  ASSERT_TRUE(shown) << "no frame-rate line";

  EXPECT_TRUE(Matches(shot, 0, "Press [ESC]key, you can Finish", 400));
  const std::string line = Read(shot, 20, "0123456789.-FPSms ", 40);
  double rate = 0;
  int ms = 0;
  char rate_text[32] = {};
  ASSERT_EQ(std::sscanf(line.c_str(), "%31[0-9.-]FPS  %dms", rate_text, &ms), 2) << line;
  rate = std::atof(rate_text);
  ASSERT_NE(ms, 0) << line;
  char expected[32];
  std::snprintf(expected, sizeof expected, "%.1f", 1000.0 / ms);
  EXPECT_EQ(std::string(rate_text), expected) << line;
  std::printf("frame-rate line read back: \"%s\" (%.1f FPS, %d ms)\n", line.c_str(), rate, ms);

  const auto exit = xh::EndWithEscape(dpy, w, *child);
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited);
  EXPECT_EQ(exit->code, 0);
}

}  // namespace
