// Checks the harness itself against a window and a process it knows.
#include <gtest/gtest.h>
#include <signal.h>

#include "xvfb_harness.h"

namespace {

TEST(XvfbHarness, SpawnCapturesStderrExitStatusAndSignals) {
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
  const Window w =
      XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 100, 50, 64, 32, 0, 0, 0x123456);
  XClassHint hint{const_cast<char*>("probe"), const_cast<char*>("ProbeClass")};
  XSetClassHint(dpy, w, &hint);
  XMapWindow(dpy, w);
  XSync(dpy, False);

  EXPECT_EQ(xh::FindWindowByClass(dpy, "ProbeClass"), w);
  EXPECT_EQ(xh::ClientOrigin(dpy, w), std::make_pair(100, 50));
  xh::Image img;
  ASSERT_TRUE(xh::WaitUntil([&] {
    img = xh::CaptureClient(dpy, w);
    return img.width == 64 && img.at(63, 31) == 0x123456u;
  }));
  EXPECT_EQ(img.height, 32);
  EXPECT_EQ(img.at(0, 0), 0x123456u);

  xh::MovePointerInClient(dpy, w, 10, 20);
  Window root = None, child = None;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(dpy, w, &root, &child, &rx, &ry, &wx, &wy, &mask);
  EXPECT_EQ(wx, 10);
  EXPECT_EQ(wy, 20);
}

}  // namespace
