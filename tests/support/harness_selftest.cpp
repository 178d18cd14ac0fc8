// Checks the harness itself against a window and a process it knows.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>

#include "xvfb_harness.h"
// After the harness, which brings Xlib.
#include <X11/Xatom.h>
#include <X11/extensions/Xpresent.h>

#include "program_runs.h"

namespace {

TEST(XvfbHarness, SpawnCapturesStderrExitStatusAndSignals) {
  // The shell writes to stderr using GREETING from the given environment, then exits 3. The
  // captured stderr and the exit code must both match exactly.
  auto child = xh::Child::Spawn("/bin/sh", {"-c", "echo \"to stderr $GREETING\" >&2; exit 3"},
                                xh::Environment({{"GREETING", "hello"}}));
  ASSERT_NE(child, nullptr);
  auto info = child->Wait();
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->exited);
  EXPECT_EQ(info->code, 3);
  EXPECT_EQ(child->Stderr(), "to stderr hello\n");

  auto sleeper = xh::Child::Spawn("/bin/sleep", {"30"}, xh::Environment({}));
  ASSERT_NE(sleeper, nullptr);
  // A 50 ms timed wait on a child that is still running must return no status rather than block.
  EXPECT_FALSE(sleeper->Wait(std::chrono::milliseconds(50)).has_value());
  sleeper->Signal(SIGKILL);
  info = sleeper->Wait();
  ASSERT_TRUE(info.has_value());
  EXPECT_FALSE(info->exited);
  EXPECT_EQ(info->signal, SIGKILL);
}

TEST(XvfbHarness, FindsReadsAndCapturesAWindow) {
  std::string error;
  auto server = xh::XServer::Start(&error);
  ASSERT_NE(server, nullptr) << error;
  Display* dpy = server->display();
  // A 64x32 window at (100, 50) with the background pixel 0x123456, so captures can be compared
  // pixel by pixel.
  const Window w =
      XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 100, 50, 64, 32, 0, 0, 0x123456);
  // The res_class "ProbeClass" is what FindWindowByClass must match.
  XClassHint hint{const_cast<char*>("probe"), const_cast<char*>("ProbeClass")};
  XSetClassHint(dpy, w, &hint);
  XMapWindow(dpy, w);
  XSync(dpy, False);

  EXPECT_EQ(xh::FindWindowByClass(dpy, "ProbeClass"), w);
  EXPECT_EQ(xh::ClientOrigin(dpy, w), std::make_pair(100, 50));
  xh::Image img;
  // Captures are retried because the window may not be drawn yet; the bottom-right pixel holding
  // the background shows the whole client area was captured.
  ASSERT_TRUE(xh::WaitUntil([&] {
    img = xh::CaptureClient(dpy, w);
    return img.width == 64 && img.at(63, 31) == 0x123456u;
  }));
  EXPECT_EQ(img.height, 32);
  EXPECT_EQ(img.at(0, 0), 0x123456u);

  // The pointer is placed in client coordinates, so XQueryPointer relative to w must report
  // exactly (10, 20).
  xh::MovePointerInClient(dpy, w, 10, 20);
  Window root = None, child = None;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(dpy, w, &root, &child, &rx, &ry, &wx, &wy, &mask);
  EXPECT_EQ(wx, 10);
  EXPECT_EQ(wy, 20);
}

TEST(XvfbHarness, ServerOptionsSetDepthSizeAndArguments) {
  struct Case {
    const char* name;
    xh::ServerOptions options;
    int depth, width, height;
    bool randr;
  };
  // Designated initialisers leave the other ServerOptions fields at their defaults. The second
  // case therefore expects depth 24 and 1024x768, with RANDR disabled through extra arguments.
  const Case cases[] = {
      {"16 bits, 800x600", {.depth = 16, .width = 800, .height = 600}, 16, 800, 600, true},
      {"without RandR", {.extra_args = {"-extension", "RANDR"}}, 24, 1024, 768, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    auto server = xh::XServer::Start(c.options, &error);
    ASSERT_NE(server, nullptr) << error;
    Display* dpy = server->display();
    EXPECT_EQ(DefaultDepth(dpy, DefaultScreen(dpy)), c.depth);
    EXPECT_EQ(DisplayWidth(dpy, DefaultScreen(dpy)), c.width);
    EXPECT_EQ(DisplayHeight(dpy, DefaultScreen(dpy)), c.height);
    int opcode = 0, event = 0, err = 0;
    EXPECT_EQ(XQueryExtension(dpy, "RANDR", &opcode, &event, &err) != 0, c.randr);
  }
}

// A private server with a mapped 64x64 window of the test's own.
class XvfbHarnessWindow : public xh::ServerTest {
 protected:
  // StartServer sets server_ and dpy_, which the window creation uses.
  void SetUp() override {
    StartServer();
    w_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 64, 64, 0, 0, 0);
    XMapWindow(dpy_, w_);
  }
  Window w_ = 0;
};

// The watch sees presents of another client: ours, one at a time, each on
// the blank after the last.
TEST_F(XvfbHarnessWindow, PresentWatchRecordsCompletionsOfAnotherClient) {
  Display* dpy = dpy_;
  const Window w = w_;
  const Pixmap pixmap =
      XCreatePixmap(dpy, w, 64, 64, static_cast<unsigned>(DefaultDepth(dpy, DefaultScreen(dpy))));
  // The watch exists before the first present, so it can see all four.
  xh::PresentWatch watch(dpy, w);
  ASSERT_TRUE(watch.ok());
  const auto present = [&](std::uint32_t serial, std::uint64_t target_msc = 0) {
    XPresentPixmap(dpy, w, pixmap, serial, None, None, 0, 0, None, None, None, PresentOptionCopy,
                   target_msc, 0, 0, nullptr, 0);
    XFlush(dpy);
  };

  std::int64_t sent[4];
  for (std::uint32_t serial = 1; serial <= 4; ++serial) {
    sent[serial - 1] = xh::MonotonicMicros();
    present(serial);
    // Each present is waited for before the next is sent, so the four cannot share one blank.
    ASSERT_TRUE(xh::WaitUntil([&] { return watch.Poll() == serial; }));
  }
  const auto one_by_one = watch.completions();
  ASSERT_EQ(one_by_one.size(), 4u);
  for (std::size_t i = 0; i < one_by_one.size(); ++i) {
    const auto& c = one_by_one[i];
    EXPECT_EQ(c.kind, PresentCompleteKindPixmap);
    EXPECT_EQ(c.mode, PresentCompleteModeCopy);
    EXPECT_EQ(c.serial, i + 1);
    if (i > 0) {
      // One at a time, each completion must land on a later blank (MSC) than the one before.
      EXPECT_GT(c.msc, one_by_one[i - 1].msc);
    }
    // The server's clock is ours.
    EXPECT_GE(static_cast<std::int64_t>(c.ust), sent[i]);
    EXPECT_LE(static_cast<std::int64_t>(c.ust), c.received_us);
  }
  xh::PresentSummary s = watch.Summary();
  EXPECT_EQ(s.presents, 4u);
  EXPECT_EQ(s.doubled_blanks, 0u);
  EXPECT_EQ(s.not_copy, 0u);
}

// The summary counts blanks that saw two presents, and presents the server
// did not complete as copies, on the blank counter alone.
TEST(XvfbHarness, PresentSummaryJudgesByTheBlankCounter) {
  auto pixmap = [](std::uint64_t msc, int mode, std::uint64_t ust) {
    // Fields in order: kind, mode, serial, msc, ust, and a received time of 0.
    return xh::PresentCompletion{PresentCompleteKindPixmap, mode, 0, msc, ust, 0};
  };
  const auto copy = PresentCompleteModeCopy;
  const auto skip = PresentCompleteModeSkip;
  const std::vector<xh::PresentCompletion> completions = {
      pixmap(10, copy, 1000000),
      pixmap(11, copy, 1016667),
      pixmap(12, skip, 1033334),  // replaced by the next one in the same blank
      pixmap(12, copy, 1033334),
      {PresentCompleteKindNotifyMSC, copy, 0, 13, 1050000, 0},  // not a present
      pixmap(13, copy, 1040000),  // a copy made at once, stamped early
  };
  const xh::PresentSummary s = xh::SummarisePresents(completions);
  // Five pixmap completions, since the NotifyMSC one is excluded. MSC 12 appears twice, giving one
  // doubled blank, and the single Skip is the one not copied. The two completions at ust 1033334
  // make the smallest interval 0.
  EXPECT_EQ(s.presents, 5u);
  EXPECT_EQ(s.doubled_blanks, 1u);
  EXPECT_EQ(s.not_copy, 1u);
  EXPECT_NEAR(s.interval_min_ms, 0.0, 1e-9);
}

// A present right after the window's creation is seen.
TEST(XvfbHarness, NewWindowWatchSeesTheFirstPresent) {
  std::string error;
  auto server = xh::XServer::Start(&error);
  ASSERT_NE(server, nullptr) << error;
  Display* dpy = server->display();
  // The watch starts before the window exists, so it can select Present events on the window from
  // its creation on.
  xh::NewWindowWatch new_windows(dpy);
  ASSERT_TRUE(new_windows.ok());
  const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 64, 64, 0, 0, 0);
  const long pid = getpid();
  // WatchPid and FindWindowByPid locate windows by this property. With format 32, Xlib takes each
  // item as a long.
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  const Pixmap pixmap =
      XCreatePixmap(dpy, w, 64, 64, static_cast<unsigned>(DefaultDepth(dpy, DefaultScreen(dpy))));
  XPresentPixmap(dpy, w, pixmap, 1, None, None, 0, 0, None, None, None, PresentOptionCopy, 0, 0, 0,
                 nullptr, 0);
  // The present is sent and flushed before WatchPid is called. Seeing it anyway shows that events
  // were selected at creation.
  XFlush(dpy);

  auto watch = new_windows.WatchPid(getpid());
  ASSERT_NE(watch, nullptr);
  EXPECT_EQ(watch->window(), w);
  EXPECT_TRUE(xh::WaitUntil([&] { return watch->Poll() == 1; }));
  // Exactly the one window created on this server has been noted.
  ASSERT_EQ(new_windows.created().size(), 1u);
}

// A killed server takes neither the test process nor the harness's objects
// on it down with it.
TEST_F(XvfbHarnessWindow, KilledServerLeavesTheTestRunning) {
  Display* dpy = dpy_;
  const Window w = w_;
  auto& server = server_;
  // Held on the heap so it can be destroyed after the server is gone; the reset at the end shows
  // its destructor survives that.
  auto watch = std::make_unique<xh::PresentWatch>(dpy, w);

  server->Kill();
  // With the server dead, Poll reports 0, and the 20 ms search gives up with 0 instead of hanging.
  EXPECT_EQ(watch->Poll(), 0);
  EXPECT_EQ(xh::FindWindowByPid(dpy, getpid(), std::chrono::milliseconds(20)), 0u);
  watch.reset();
}

// Under openbox: the window is framed and found in its frame; minimised,
// restored and closed through the window manager.
TEST(XvfbHarness, WindowManagerFramesMinimisesRestoresAndCloses) {
  std::string error;
  auto server = xh::XServer::Start(&error);
  ASSERT_NE(server, nullptr) << error;
  // The window manager runs on this test's private server.
  auto wm = xh::WindowManager::Start(*server, &error);
  ASSERT_NE(wm, nullptr) << error;
  Display* dpy = server->display();
  const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 64, 64, 0, 0, 0);
  const long pid = getpid();
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  Atom delete_window = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  // Registering WM_DELETE_WINDOW makes a close request arrive as a ClientMessage rather than a
  // disconnect.
  XSetWMProtocols(dpy, w, &delete_window, 1);
  XMapWindow(dpy, w);
  XSync(dpy, False);

  ASSERT_EQ(xh::FindWindowByPid(dpy, getpid()), w);
  std::optional<xh::Extents> extents;
  // Frame extents appear only once the manager has framed the window, so they are polled.
  ASSERT_TRUE(xh::WaitUntil([&] { return (extents = xh::FrameExtents(dpy, w)).has_value(); }));
  EXPECT_GT(extents->top, 0);
  const auto frame = xh::FrameOrigin(dpy, w);
  const auto client = xh::ClientOrigin(dpy, w);
  // The client's offset from its frame's origin must equal the frame's left and top extents.
  EXPECT_EQ(client.first - frame.first, extents->left);
  EXPECT_EQ(client.second - frame.second, extents->top);

  xh::Minimise(dpy, w);
  EXPECT_TRUE(xh::WaitUntil([&] { return xh::Minimised(dpy, w); }));
  xh::Activate(dpy, w);
  // Restoring must both un-minimise the window and make it the active one.
  EXPECT_TRUE(xh::WaitUntil([&] { return !xh::Minimised(dpy, w) && xh::ActiveWindow(dpy) == w; }));

  xh::SendCloseWindow(dpy, w);
  XEvent ev{};
  // XCheckTypedWindowEvent does not block, so it is polled. The message's first datum must be the
  // WM_DELETE_WINDOW atom.
  ASSERT_TRUE(xh::WaitUntil([&] { return XCheckTypedWindowEvent(dpy, w, ClientMessage, &ev); }));
  EXPECT_EQ(static_cast<Atom>(ev.xclient.data.l[0]), delete_window);
}

}  // namespace
