// The real program's picture on a private X server: the pointer is moved
// through XTest and the window read back, then compared with the kit's own
// rendering (headless, in this process) of the board for that pointer.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "xvfb_harness.h"
// after the harness
#include "program_runs.h"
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

// The first pixel that differs from `want` by more than `tolerance` in a
// channel, or an empty string when they match.
std::string Difference(const xh::Image& shown, const Image& want, int tolerance = 0) {
  if (shown.width != want.width || shown.height != want.height)
    return "window " + std::to_string(shown.width) + "x" + std::to_string(shown.height);
  const auto near = [tolerance](std::uint32_t a, std::uint32_t b) {
    for (int shift : {0, 8, 16}) {
      const int ca = static_cast<int>((a >> shift) & 0xFF),
                cb = static_cast<int>((b >> shift) & 0xFF);
      if (std::abs(ca - cb) > tolerance) return false;
    }
    return true;
  };
  for (int y = 0; y < want.height; ++y)
    for (int x = 0; x < want.width; ++x)
      if (Compared(x, y) && !near(shown.at(x, y), want.at(x, y))) {
        char s[96];
        std::snprintf(s, sizeof s, "at %d,%d: %06x, expected %06x", x, y, shown.at(x, y),
                      want.at(x, y));
        return s;
      }
  return "";
}

// The part of a capture at (x, y) of the given size, which must lie inside it.
xh::Image Part(const xh::Image& from, int x, int y, int width, int height) {
  xh::Image out{width, height, {}};
  out.pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int row = y; row < y + height; ++row)
    for (int column = x; column < x + width; ++column) out.pixels.push_back(from.at(column, row));
  return out;
}

// How far a colour may read back from its 8-bit value through the window's
// narrowest channel: one step of that channel scaled to 8 bits, and one for
// rounding. A 5-bit channel (16-bit displays) gives 9, a 10-bit one (30-bit
// displays) 1.
int ChannelTolerance(Display* dpy, Window w) {
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(dpy, w, &attrs) || !attrs.visual) return 0;
  int fewest = 8;
  for (const unsigned long mask :
       {attrs.visual->red_mask, attrs.visual->green_mask, attrs.visual->blue_mask})
    fewest = std::min(fewest, std::popcount(mask));
  return (256 >> fewest) + 1;
}

class ProgramPicture : public KitTest {
 protected:
  void TearDown() override {
    if (child_) End();
    KitTest::TearDown();
  }

  // A server and the program on it, its window found.
  void Run(const xh::ServerOptions& options = {}) {
    std::string error;
    server_ = xh::XServer::Start(options, &error);
    ASSERT_NE(server_, nullptr) << error;
    dpy_ = server_->display();
    child_ =
        xh::LaunchProgram(BOARD_DEMO_PATH, server_->name(), {{"XDG_RUNTIME_DIR", runtime_.path()}});
    ASSERT_NE(child_, nullptr);
    window_ = xh::FindWindowByPid(dpy_, child_->pid());
    ASSERT_NE(window_, 0u) << child_->Stderr();
  }

  // Ends the program with Escape, with the focus given back to it if a
  // test took it: status 0 and nothing on stderr.
  void End() {
    XSetInputFocus(dpy_, window_, RevertToPointerRoot, CurrentTime);
    const auto info = xh::EndWithEscape(dpy_, window_, *child_);
    EXPECT_TRUE(info.has_value() && info->exited && info->code == 0) << child_->Stderr();
    EXPECT_EQ(child_->Stderr(), "");
    child_.reset();
  }

  // Waits until the window's top-left 640x480 shows `want`, to within
  // `tolerance` in each channel, and any part beyond it is black. Returns
  // what differed last, empty once it holds; `capture` keeps the last
  // capture.
  std::string AwaitPicture(const Image& want, xh::Image* capture, int tolerance = 0,
                           const std::function<xh::Image()>& read = {}) {
    std::string last;
    xh::WaitUntil([&] {
      *capture = read ? read() : xh::CaptureClient(dpy_, window_);
      last = Picture(*capture, want, tolerance);
      return last.empty();
    });
    return last;
  }

  // What the screen shows in the window's place. A capture of the window
  // itself reads the parts another window covers as black on Xvfb, not as
  // what covers them.
  xh::Image ScreenInWindowsPlace() {
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(dpy_, window_, &attrs)) return {};
    const xh::Image screen = xh::CaptureClient(dpy_, DefaultRootWindow(dpy_));
    const auto [x, y] = xh::ClientOrigin(dpy_, window_);
    if (x < 0 || y < 0 || x + attrs.width > screen.width || y + attrs.height > screen.height)
      return {};
    return Part(screen, x, y, attrs.width, attrs.height);
  }

  static std::string Picture(const xh::Image& shown, const Image& want, int tolerance) {
    if (shown.width < want.width || shown.height < want.height)
      return "window " + std::to_string(shown.width) + "x" + std::to_string(shown.height);
    const std::string board =
        Difference(Part(shown, 0, 0, want.width, want.height), want, tolerance);
    if (!board.empty()) return board;
    for (int y = 0; y < shown.height; ++y)
      for (int x = y < want.height ? want.width : 0; x < shown.width; ++x)
        if (shown.at(x, y) != kBlack) {
          char s[64];
          std::snprintf(s, sizeof s, "at %d,%d beyond the board's picture: %06x", x, y,
                        shown.at(x, y));
          return s;
        }
    return "";
  }

  std::unique_ptr<xh::XServer> server_;
  Display* dpy_ = nullptr;
  xh::TempDir runtime_;
  std::unique_ptr<xh::Child> child_;
  Window window_ = 0;
};

TEST_F(ProgramPicture, OutlineAndTextsFollowThePointer) {
  ASSERT_NO_FATAL_FAILURE(Run());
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

// The window's size is fixed only as a hint to window managers; another
// client may still resize it. The picture stays at the top-left and keeps
// following the pointer, and the rest of the window is black.
TEST_F(ProgramPicture, ResizedByAnotherClientKeepsThePictureAtTheTopLeftOnBlack) {
  ASSERT_NO_FATAL_FAILURE(Run());
  XResizeWindow(dpy_, window_, 800, 600);
  XSync(dpy_, False);
  for (const auto& [x, y] : {std::pair{137, 161}, std::pair{337, 361}}) {
    SCOPED_TRACE(testing::Message() << "pointer " << x << "," << y);
    xh::MovePointerInClient(dpy_, window_, x, y);
    xh::Image capture;
    EXPECT_EQ(AwaitPicture(Expected(x, y), &capture), "");
    EXPECT_EQ(capture.width, 800);
    EXPECT_EQ(capture.height, 600);
  }
}

// While the focus is elsewhere the frame loop stands still, yet a part of
// the window that another window uncovers shows the last frame again at
// once, and the loop stays still.
TEST_F(ProgramPicture, UncoveredWhileInactiveShowsTheLastFrameAgain) {
  ASSERT_NO_FATAL_FAILURE(Run());
  constexpr int x = 337, y = 361;  // off the cover below
  const Image want = Expected(x, y);
  xh::MovePointerInClient(dpy_, window_, x, y);
  xh::Image shown;
  ASSERT_EQ(AwaitPicture(want, &shown), "");

  // The focus goes to a window of ours clear of the program's.
  const Window root = DefaultRootWindow(dpy_);
  const Window focus = XCreateSimpleWindow(dpy_, root, 0, 0, 20, 20, 0, 0, 0);
  XMapWindow(dpy_, focus);
  XSetInputFocus(dpy_, focus, RevertToNone, CurrentTime);
  XSync(dpy_, False);
  xh::DamageWatch drawn(dpy_, window_);
  ASSERT_TRUE(drawn.StandingStill()) << "the loop goes on without the focus";

  const auto on_screen = [this] { return ScreenInWindowsPlace(); };
  constexpr std::uint32_t kMagenta = 0xFF00FF;
  const auto [ox, oy] = xh::ClientOrigin(dpy_, window_);
  struct Way {
    const char* name;
    int (*remove)(Display*, Window);
  };
  const Way ways[] = {{"unmapped", XUnmapWindow}, {"destroyed", XDestroyWindow}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    // Over the ring, the cross and the grid's crossing; on a 24-bit
    // display the pixel value is the colour.
    const Window cover =
        XCreateSimpleWindow(dpy_, root, ox + 40, oy + 40, 260, 260, 0, 0, kMagenta);
    XMapWindow(dpy_, cover);
    XSync(dpy_, False);
    ASSERT_TRUE(xh::WaitUntil([&] {
      shown = ScreenInWindowsPlace();
      return shown.width == 640 && shown.at(150, 107) == kMagenta;
    })) << "the cover does not show";
    way.remove(dpy_, cover);
    XSync(dpy_, False);
    EXPECT_EQ(AwaitPicture(want, &shown, 0, on_screen), "");
    // Drawn once, then still again: the loop has not resumed.
    EXPECT_TRUE(drawn.StandingStill(std::chrono::seconds(2))) << "draws while inactive";
    if (way.remove != XDestroyWindow) XDestroyWindow(dpy_, cover);
  }
  EXPECT_FALSE(child_->Wait(std::chrono::milliseconds(0)).has_value());
}

// Desktops of other depths show the same picture, to within the steps of
// their channels.
TEST_F(ProgramPicture, SixteenAndThirtyBitDisplaysShowTheBoard) {
  for (const int depth : {16, 30}) {
    SCOPED_TRACE(testing::Message() << depth << "-bit display");
    ASSERT_NO_FATAL_FAILURE(Run({.depth = depth}));
    const int tolerance = ChannelTolerance(dpy_, window_);
    for (const auto& [x, y] : {std::pair{137, 161}, std::pair{237, 261}}) {
      SCOPED_TRACE(testing::Message() << "pointer " << x << "," << y);
      xh::MovePointerInClient(dpy_, window_, x, y);
      xh::Image capture;
      EXPECT_EQ(AwaitPicture(Expected(x, y), &capture, tolerance), "");
    }
    End();
  }
}

}  // namespace
}  // namespace picture
