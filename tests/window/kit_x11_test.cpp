// The real kit in this process: pointer, pad, draw targets and start-up
// failures.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "kit.h"
#include "kit_internal.h"
#include "xvfb_harness.h"

namespace {

// Each test gets its own X server and runtime directory, and the kit is started in SetUp and ended
// in TearDown, so no window or SDL state carries over from one test to the next.
class KitOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    server_ = xh::XServer::Start(&error);
    ASSERT_NE(server_, nullptr) << error;
    // DISPLAY has to name the private server before StartLibrary runs, since that is where SDL
    // connects; overwrite 1 replaces any inherited value.
    setenv("DISPLAY", server_->name().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    // KitOnDummyDriver sets SDL_VIDEODRIVER to dummy in this same process, so it is cleared here
    // to let the kit pick its own driver again.
    unsetenv("SDL_VIDEODRIVER");
    // The title is set before start-up because the tests below find the window by this same string
    // as its class.
    SetTitleText("kit test");
    ASSERT_EQ(StartLibrary(), 0);
  }
  void TearDown() override { EndLibrary(); }

  std::unique_ptr<xh::XServer> server_;
  xh::TempDir runtime_;
};

TEST_F(KitOnX11, PointerIsReadUnclampedInsideAndOutsideTheWindow) {
  Display* dpy = server_->display();
  const Window w = xh::FindWindowByClass(dpy, "kit test");
  ASSERT_NE(w, 0u);
  const auto [ox, oy] = xh::ClientOrigin(dpy, w);
  struct Case {
    int x, y;
  };
  // The cases cover the last pixel (639,479), one past it (640,480) and points outside. The pairs
  // built from the origin put the pointer at root (0,0) and root (1023,767), since ox,oy is
  // subtracted to give client coordinates. The last case brings the pointer back inside.
  const Case cases[] = {{10, 10},   {0, 0},     {639, 479}, {640, 480},
                        {-20, 500}, {700, 300}, {-ox, -oy}, {1023 - ox, 767 - oy},
                        {250, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    xh::MovePointerInClient(dpy, w, c.x, c.y);
    // The motion is only seen by the kit once its events are pumped, so ProcessMessage must run
    // before the position is read.
    EXPECT_EQ(ProcessMessage(), 0);
    // The preset values make a read that leaves its outputs untouched fail the check instead of
    // passing by chance.
    int x = 12345, y = 12345;
    EXPECT_EQ(ReadMousePosition(&x, &y), 0);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
}

TEST_F(KitOnX11, DrawTargetCodesOtherThanBackAndScreenChangeNothing) {
  EXPECT_NE(kit::CurrentTarget().pixels, kit::BackBuffer().pixels) << "starts on the screen";
  ASSERT_EQ(SelectDrawTarget(kTargetBackBuffer), 0);
  // Each rejected code returns -1 and must leave the back buffer selected. The last screen check
  // shows the target really switches when a valid code is given.
  for (int code : {-1, -3, -5, 0, 1, 0x7fffffff}) {
    EXPECT_EQ(SelectDrawTarget(code), -1) << code;
    EXPECT_EQ(kit::CurrentTarget().pixels, kit::BackBuffer().pixels) << code;
  }
  ASSERT_EQ(SelectDrawTarget(kTargetScreen), 0);
  EXPECT_NE(kit::CurrentTarget().pixels, kit::BackBuffer().pixels);
}

TEST_F(KitOnX11, PresentShowsTheBackBufferAndKeepsIt) {
  Display* dpy = server_->display();
  const Window w = xh::FindWindowByClass(dpy, "kit test");
  ASSERT_NE(w, 0u);
  ASSERT_EQ(SelectDrawTarget(kTargetBackBuffer), 0);
  const kit::PixelBuffer back = kit::BackBuffer();
  back.pixels[0] = 0x00ff2020u;
  // 479 * 640 + 639 is the last pixel of a 640 by 480 buffer read row by row, so the two writes
  // mark opposite corners.
  back.pixels[479 * 640 + 639] = 0x004040ffu;
  ASSERT_EQ(PresentBackBuffer(), 0);
  // Presenting must neither clear nor swap away the back buffer. Both the pixel and the selected
  // target are checked afterwards.
  EXPECT_EQ(back.pixels[0], 0x00ff2020u);
  EXPECT_EQ(kit::CurrentTarget().pixels, back.pixels);
  xh::Image img;
  // The server shows the frame on its own time, so the capture is polled. A zero at (1,0) shows
  // that only the written pixel changed.
  EXPECT_TRUE(xh::WaitUntil([&] {
    img = xh::CaptureClient(dpy, w);
    return img.width == 640 && img.height == 480 && img.at(0, 0) == 0x00ff2020u &&
           img.at(639, 479) == 0x004040ffu && img.at(1, 0) == 0u;
  }));
}

// The back buffer is the window's own framebuffer where the formats allow,
// so showing the screen target must leave it as it was.
TEST_F(KitOnX11, DrawingOnTheScreenShowsAtOnceAndSparesTheBackBuffer) {
  Display* dpy = server_->display();
  const Window w = xh::FindWindowByClass(dpy, "kit test");
  ASSERT_NE(w, 0u);
  const ColorValue red = MakeColorValue(255, 32, 32);
  const ColorValue blue = MakeColorValue(64, 64, 255);
  // Reading through row(y) respects the buffer's row stride instead of assuming width times y.
  const auto back_at = [](int x, int y) { return kit::BackBuffer().row(y)[x]; };
  const auto shows = [&](int x, int y, std::uint32_t colour) {
    return xh::WaitUntil([&] {
      const xh::Image img = xh::CaptureClient(dpy, w);
      return img.width == 640 && img.at(x, y) == colour;
    });
  };

  ASSERT_EQ(SelectDrawTarget(kTargetBackBuffer), 0);
  // Clearing first makes 0 the expected back-buffer value under the line drawn later at x = 300.
  ClearTarget();
  PaintCircle(100, 100, 10, red, 1);
  ASSERT_EQ(SelectDrawTarget(kTargetScreen), 0);
  DrawWideLine(300, 0, 300, 480, blue, 10);
  EXPECT_TRUE(shows(300, 240, blue));
  EXPECT_EQ(back_at(100, 100), red);
  // A zero here proves that drawing on the screen target wrote nothing into the back buffer.
  EXPECT_EQ(back_at(300, 240), 0u);

  ASSERT_EQ(SelectDrawTarget(kTargetBackBuffer), 0);
  // Presenting replaces the screen with the back buffer, so the circle appears and the screen-only
  // line is gone.
  ASSERT_EQ(PresentBackBuffer(), 0);
  EXPECT_TRUE(shows(100, 100, red));
  EXPECT_TRUE(shows(300, 240, 0u));
}

// With neither display variable set and no driver named, start-up must return -1. SDL_WasInit(0)
// being 0 shows that no SDL subsystem was left initialised on the way out.
TEST(KitStartUp, RefusesTheInvisibleFallbackAndLeavesNothingRunning) {
  xh::TempDir runtime;
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("SDL_VIDEODRIVER");
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  SetTitleText("kit test");
  EXPECT_EQ(StartLibrary(), -1);
  EXPECT_FALSE(kit::IsStarted());
  EXPECT_EQ(SDL_WasInit(0), 0u);
}

class KitOnDummyDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    // Naming the dummy driver outright is what makes start-up succeed without any X server.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    SetTitleText("kit test");
    ASSERT_EQ(StartLibrary(), 0) << "an explicitly named dummy driver must work";
  }
  void TearDown() override { EndLibrary(); }
  xh::TempDir runtime_;
};

TEST_F(KitOnDummyDriver, PadOnesNinthButtonIsTheEscapeBit) {
  // The virtual controller has 12 buttons and no axes or hats, so button indices 0 to 11 are
  // valid.
  const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 0, 12, 0);
  ASSERT_GE(index, 0) << SDL_GetError();
  SDL_Joystick* pad = SDL_JoystickOpen(index);
  ASSERT_NE(pad, nullptr);
  struct Case {
    int button;
    int type;
    int expected;
  };
  const Case cases[] = {
      {8, kInputKeysAndPad1, kInputEscape},
      {-1, kInputKeysAndPad1, 0},
      {7, kInputKeysAndPad1, 0},
      {9, kInputKeysAndPad1, 0},
      {8, 0x1000, 0},  // keyboard only: the pad is not read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "button " << c.button << " type " << c.type);
    // Only the case's button is pressed. With -1 no index matches, so every button is released.
    for (int b = 0; b < 12; ++b) SDL_JoystickSetVirtualButton(pad, b, b == c.button);
    EXPECT_EQ(ReadPadWithKeys(c.type) & kInputEscape, c.expected);
  }
  SDL_JoystickClose(pad);
  SDL_JoystickDetachVirtual(index);
  // Once the pad is detached, nothing is read from it and the whole result is 0.
  EXPECT_EQ(ReadPadWithKeys(kInputKeysAndPad1), 0);
}

TEST_F(KitOnDummyDriver, BackBufferIsUsableAndProcessMessageRunsUntilQuit) {
  ASSERT_EQ(SelectDrawTarget(kTargetBackBuffer), 0);
  ASSERT_NE(kit::BackBuffer().pixels, nullptr);
  EXPECT_EQ(ClearTarget(), 0);
  EXPECT_EQ(PresentBackBuffer(), 0);
  EXPECT_EQ(ProcessMessage(), 0);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  // After a quit event, ProcessMessage returns -1 and keeps returning it on later calls.
  EXPECT_EQ(ProcessMessage(), -1);
  EXPECT_EQ(ProcessMessage(), -1) << "stays -1";
}

}  // namespace
