// The real program's picture on a private X server: the pointer is moved
// through XTest and the window read back, then compared with the kit's own
// rendering (headless, in this process) of the board for that pointer.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "xvfb_harness.h"
// After the harness (it must see GoogleTest before Xlib).
#include "demo.h"
#include "picture_support.h"

namespace picture {
namespace {

// The board as DrawBoard draws it for a pointer at (x, y), with no overlay.
Image Expected(int x, int y) {
  ClearTarget();
  g_pointer_x = x;
  g_pointer_y = y;
  g_hovered_column = BoardIndex(x);
  g_hovered_row = BoardIndex(y);
  DrawBoard();
  return Snapshot();
}

// The frame-time overlay's corner (hint and frame rate) is not compared.
bool Compared(int x, int y) { return x >= 400 || y >= 40; }

// The first differing pixel, or an empty string when they match.
std::string Difference(const xh::Image& shown, const Image& want) {
  if (shown.width != want.width || shown.height != want.height)
    return "window " + std::to_string(shown.width) + "x" + std::to_string(shown.height);
  for (int y = 0; y < want.height; ++y)
    for (int x = 0; x < want.width; ++x)
      if (Compared(x, y) && shown.at(x, y) != want.at(x, y)) {
        char s[96];
        std::snprintf(s, sizeof s, "at %d,%d: %06x, expected %06x", x, y, shown.at(x, y),
                      want.at(x, y));
        return s;
      }
  return "";
}

class ProgramPicture : public KitTest {
 protected:
  void SetUp() override {
    KitTest::SetUp();
    std::string error;
    server_ = xh::XServer::Start(&error);
    ASSERT_NE(server_, nullptr) << error;
    dpy_ = server_->display();
    child_ = xh::Child::Spawn(BOARD_DEMO_PATH, {},
                              xh::Environment({{"DISPLAY", server_->name()},
                                               {"XDG_RUNTIME_DIR", runtime_.path()},
                                               {"SDL_VIDEODRIVER", std::nullopt},
                                               {"WAYLAND_DISPLAY", std::nullopt}}));
    ASSERT_NE(child_, nullptr);
    window_ = xh::FindWindowByPid(dpy_, child_->pid());
    ASSERT_NE(window_, 0u);
  }

  void TearDown() override {
    if (child_) {
      const auto info = xh::EndWithEscape(dpy_, window_, *child_);
      EXPECT_TRUE(info.has_value() && info->exited && info->code == 0) << child_->Stderr();
    }
    KitTest::TearDown();
  }

  std::unique_ptr<xh::XServer> server_;
  Display* dpy_ = nullptr;
  xh::TempDir runtime_;
  std::unique_ptr<xh::Child> child_;
  Window window_ = 0;
};

TEST_F(ProgramPicture, OutlineAndTextsFollowThePointer) {
  std::vector<std::pair<int, int>> points;
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 3; ++column)
      points.emplace_back(column * 100 + 100 + 37, row * 100 + 100 + 61);
  points.insert(points.end(), {{250, 50}, {50, 250}, {-20, 500}, {700, 300}});

  for (const auto& [x, y] : points) {
    const Image want = Expected(x, y);
    xh::MovePointerInClient(dpy_, window_, x, y);
    std::string last;
    xh::Image capture;
    const bool shown = xh::WaitUntil([&] {
      capture = xh::CaptureClient(dpy_, window_);
      last = Difference(capture, want);
      return last.empty();
    });
    EXPECT_TRUE(shown) << "pointer " << x << "," << y << ": " << last;

    // The outline sits on the pointer's cell, or is absent off the board.
    const int column = BoardIndex(x), row = BoardIndex(y);
    const Box yellow =
        BoundsOfColour(Image{capture.width, capture.height, capture.pixels}, kYellow);
    if (column >= 0 && row >= 0)
      EXPECT_EQ(yellow,
                (Box{column * 100 + 102, row * 100 + 102, column * 100 + 196, row * 100 + 196}))
          << x << "," << y;
    else
      EXPECT_TRUE(yellow.empty()) << x << "," << y;
  }
}

}  // namespace
}  // namespace picture
