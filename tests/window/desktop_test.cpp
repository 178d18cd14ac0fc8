// The real program among other clients of a desktop: under a window manager
// (openbox), its presents as the server completes them, and on a server
// without RandR or without Present. Each runs on a private X server.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "xvfb_harness.h"
// after the harness
#include "program_runs.h"

namespace {

using namespace std::chrono_literals;

class Desktop : public xh::ServerTest {
 protected:
  void StartWindowManager() {
    std::string error;
    wm_ = xh::WindowManager::Start(*server_, &error);
    ASSERT_NE(wm_, nullptr) << error;
  }

  std::unique_ptr<xh::Child> Launch() {
    return xh::LaunchProgram(BOARD_DEMO_PATH, server_->name(),
                             {{"XDG_RUNTIME_DIR", runtime_.path()}});
  }

  static void ExpectOrderlyEnd(const std::optional<xh::ExitInfo>& info, const xh::Child& child) {
    xh::ExpectOrderlyEnd(info, child);
  }

  std::unique_ptr<xh::WindowManager> wm_;
  xh::TempDir runtime_;
};

// The client area's top-left goes where the whole window's, frame included,
// would be if the whole window were centred; the pager's close ends it.
TEST_F(Desktop, UnderAWindowManagerIsPlacedByItsFrameAndClosesThroughIt) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_NO_FATAL_FAILURE(StartWindowManager());
  auto child = Launch();
  const Window w = xh::FindWindowByPid(dpy_, child->pid());
  ASSERT_NE(w, 0u) << child->Stderr();

  const int screen_w = DisplayWidth(dpy_, DefaultScreen(dpy_));
  const int screen_h = DisplayHeight(dpy_, DefaultScreen(dpy_));
  std::optional<xh::Extents> frame;
  std::pair<int, int> want, origin;
  const bool placed = xh::WaitUntil([&] {
    frame = xh::FrameExtents(dpy_, w);
    if (!frame) return false;
    want = {(screen_w - (640 + static_cast<int>(frame->left + frame->right))) / 2,
            (screen_h - (480 + static_cast<int>(frame->top + frame->bottom))) / 2};
    origin = xh::ClientOrigin(dpy_, w);
    return origin == want;
  });
  ASSERT_TRUE(frame.has_value()) << "no _NET_FRAME_EXTENTS";
  EXPECT_TRUE(placed) << "client area at " << origin.first << "," << origin.second << ", expected "
                      << want.first << "," << want.second << " for frame " << frame->left << ","
                      << frame->right << "," << frame->top << "," << frame->bottom;
  EXPECT_GT(frame->top, 0) << "openbox draws a title bar";

  xh::SendCloseWindow(dpy_, w);
  ExpectOrderlyEnd(child->Wait(), *child);
}

TEST_F(Desktop, UnderAWindowManagerMinimisingStopsPresentsAndActivatingResumesThem) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  ASSERT_NO_FATAL_FAILURE(StartWindowManager());
  auto child = Launch();
  const Window w = xh::FindWindowByPid(dpy_, child->pid());
  ASSERT_NE(w, 0u) << child->Stderr();
  xh::PresentWatch presents(dpy_, w);
  ASSERT_TRUE(presents.ok());
  ASSERT_TRUE(presents.Presenting()) << "no presents, though a new window gets the focus";

  xh::Minimise(dpy_, w);
  EXPECT_TRUE(xh::WaitUntil([&] { return xh::Minimised(dpy_, w); }));
  EXPECT_TRUE(presents.StandingStill());
  EXPECT_FALSE(child->Wait(0ms).has_value()) << "ended when minimised";

  xh::Activate(dpy_, w);
  EXPECT_TRUE(presents.Presenting());
  EXPECT_FALSE(xh::Minimised(dpy_, w));

  // Under a window manager the keyboard goes to the active window.
  xh::Activate(dpy_, w);
  ExpectOrderlyEnd(xh::EndWithEscape(dpy_, w, *child), *child);
}

// Seen from outside, as the server completes them: every present is a copy
// and no blank takes two. The count is kept very loose: a busy machine may
// miss blanks, which is no fault.
TEST_F(Desktop, PresentsAreCopiesNeverTwoInOneBlank) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  xh::NewWindowWatch windows(dpy_);
  ASSERT_TRUE(windows.ok());
  auto child = Launch();
  const auto presents = windows.WatchPid(child->pid());
  ASSERT_NE(presents, nullptr) << child->Stderr();
  const Window w = xh::FindWindowByPid(dpy_, child->pid());
  ASSERT_EQ(w, presents->window());

  // About a second of frames at 60 Hz, two at most, with the pointer moving
  // over the board so that they differ.
  int step = 0;
  xh::WaitUntil(
      [&] {
        xh::MovePointerInClient(dpy_, w, 100 + (step * 37) % 300, 100 + (step * 53) % 300);
        ++step;
        return presents->Poll() >= 60;
      },
      2s);
  const xh::PresentSummary summary = presents->Summary();
  EXPECT_GE(summary.presents, 10u);
  EXPECT_EQ(summary.not_copy, 0u) << "of " << summary.presents;
  EXPECT_EQ(summary.doubled_blanks, 0u) << "of " << summary.presents;
  ExpectOrderlyEnd(xh::EndWithEscape(dpy_, w, *child), *child);
}

// Nothing the program uses complains on stderr when the server lacks RandR.
TEST_F(Desktop, StartsAndEndsSilentlyWithoutRandr) {
  ASSERT_NO_FATAL_FAILURE(StartServer({.extra_args = {"-extension", "RANDR"}}));
  int event_base = 0, error_base = 0, opcode = 0;
  ASSERT_FALSE(XQueryExtension(dpy_, "RANDR", &opcode, &event_base, &error_base));
  auto child = Launch();
  const Window w = xh::FindWindowByPid(dpy_, child->pid());
  ASSERT_NE(w, 0u) << child->Stderr();
  xh::DamageWatch damage(dpy_, w);
  EXPECT_TRUE(damage.Presenting()) << "does not draw";
  ExpectOrderlyEnd(xh::EndWithEscape(dpy_, w, *child), *child);
}

// Where the server has no Present extension, frames still reach the window
// and follow the pointer, copied on the program's own timeline.
TEST_F(Desktop, WithoutPresentFramesStillFollowThePointer) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  // The sanitizers' runtime wants to come first; the stand-in is harmless.
  auto child = xh::LaunchProgram(BOARD_DEMO_PATH, server_->name(),
                                 {{"XDG_RUNTIME_DIR", runtime_.path()},
                                  {"LD_PRELOAD", NO_PRESENT_PATH},
                                  {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=1"}});
  const Window w = xh::FindWindowByPid(dpy_, child->pid());
  ASSERT_NE(w, 0u) << child->Stderr();
  xh::PresentWatch presents(dpy_, w);
  ASSERT_TRUE(presents.ok());

  // The outline's top side over cell (1,1), then over cell (2,0).
  struct Case {
    int pointer_x, pointer_y, outline_x, outline_y;
  };
  for (const Case c : {Case{250, 250, 250, 205}, Case{350, 150, 350, 105}}) {
    SCOPED_TRACE(testing::Message() << "pointer at " << c.pointer_x << "," << c.pointer_y);
    xh::MovePointerInClient(dpy_, w, c.pointer_x, c.pointer_y);
    EXPECT_TRUE(xh::WaitUntil([&] {
      const xh::Image img = xh::CaptureClient(dpy_, w);
      return img.width == 640 && img.at(c.outline_x, c.outline_y) == 0x00ffff20u;
    })) << "the outline does not follow the pointer";
  }
  presents.Poll();
  EXPECT_EQ(presents.Summary().presents, 0u) << "used Present after all";
  ExpectOrderlyEnd(xh::EndWithEscape(dpy_, w, *child), *child);
}

}  // namespace
