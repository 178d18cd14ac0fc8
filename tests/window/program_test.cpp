// The real program on a private X server, driven through XTest and read back
// through Xlib.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>

#include "xvfb_harness.h"
// after the harness
#include "program_runs.h"

namespace {

using namespace std::chrono_literals;

constexpr const char kTitleUtf8[] =
    "Tavrin\u30b2\u30fc\u30e0\uff08\uff13\u76ee\u4e26\u3079\uff09v0.03";

// A text property decoded to UTF-8; empty when it does not decode.
std::string DecodedText(Display* dpy, XTextProperty& prop) {
  char** list = nullptr;
  int count = 0;
  if (Xutf8TextPropertyToTextList(dpy, &prop, &list, &count) != Success || count < 1) {
    if (list) XFreeStringList(list);
    return "";
  }
  std::string text = list[0];
  XFreeStringList(list);
  return text;
}

class Program : public xh::ServerTest {
 protected:
  void SetUp() override { StartServer(); }

  // The program with our display and a runtime directory of its own, so
  // that tests running side by side do not share a single-copy lock.
  std::unique_ptr<xh::Child> Launch() {
    return xh::LaunchProgram(BOARD_DEMO_PATH, server_->name(),
                             {{"XDG_RUNTIME_DIR", runtime_.path()}});
  }

  Window WindowOf(const xh::Child& child) { return xh::FindWindowByPid(dpy_, child.pid()); }

  static void ExpectOrderlyEnd(xh::Child& child) { xh::ExpectOrderlyEnd(child.Wait(), child); }

  xh::TempDir runtime_;
};

TEST_F(Program, WindowIsTitledClassedFixedSizeAndCentred) {
  auto child = Launch();
  const Window w = WindowOf(*child);
  ASSERT_NE(w, 0u);
  EXPECT_EQ(xh::WindowTitleUtf8(dpy_, w), kTitleUtf8);
  EXPECT_EQ(xh::WindowClass(dpy_, w).second, kTitleUtf8);
  // The legacy names, for window managers and pagers that read only them:
  // COMPOUND_TEXT, which decodes to the same title whatever the reader's
  // locale.
  const Atom compound_text = XInternAtom(dpy_, "COMPOUND_TEXT", False);
  const struct {
    const char* name;
    Status (*read)(Display*, Window, XTextProperty*);
  } legacy[] = {{"WM_NAME", XGetWMName}, {"WM_ICON_NAME", XGetWMIconName}};
  for (const auto& name : legacy) {
    SCOPED_TRACE(name.name);
    XTextProperty prop{};
    ASSERT_NE(name.read(dpy_, w, &prop), 0);
    EXPECT_EQ(prop.encoding, compound_text);
    EXPECT_EQ(DecodedText(dpy_, prop), kTitleUtf8);
    XFree(prop.value);
  }
  XSizeHints hints{};
  ASSERT_TRUE(xh::NormalHints(dpy_, w, &hints));
  ASSERT_TRUE(hints.flags & PMinSize);
  ASSERT_TRUE(hints.flags & PMaxSize);
  EXPECT_EQ(hints.min_width, 640);
  EXPECT_EQ(hints.min_height, 480);
  EXPECT_EQ(hints.max_width, 640);
  EXPECT_EQ(hints.max_height, 480);
  // No window manager, no decorations: the client area is centred.
  EXPECT_TRUE(xh::WaitUntil([&] { return xh::ClientOrigin(dpy_, w) == std::make_pair(192, 144); }));
  child->Signal(SIGTERM);
  ExpectOrderlyEnd(*child);
}

TEST_F(Program, EveryOrderlyWayOutEndsWithStatusZero) {
  struct Way {
    const char* name;
    void (*act)(Display*, Window, xh::Child&);
  };
  const Way ways[] = {
      {"Escape",
       [](Display* d, Window w, xh::Child&) {
         // Key events go where the pointer is when no window manager sets focus.
         xh::MovePointerInClient(d, w, 320, 240);
         xh::KeyDown(d, XK_Escape);
       }},
      {"WM_DELETE_WINDOW", [](Display* d, Window w, xh::Child&) { xh::SendDeleteWindow(d, w); }},
      {"SIGTERM", [](Display*, Window, xh::Child& c) { c.Signal(SIGTERM); }},
      {"SIGINT", [](Display*, Window, xh::Child& c) { c.Signal(SIGINT); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    auto child = Launch();
    const Window w = WindowOf(*child);
    ASSERT_NE(w, 0u);
    way.act(dpy_, w, *child);
    ExpectOrderlyEnd(*child);
    xh::KeyUp(dpy_, XK_Escape);
  }
}

TEST_F(Program, SecondCopyIsRefusedUntilTheFirstEndsEvenByKill) {
  auto first = Launch();
  ASSERT_NE(WindowOf(*first), 0u);

  auto second = Launch();
  const auto refused = second->Wait();
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->exited);
  EXPECT_EQ(refused->code, 255);
  EXPECT_EQ(second->Stderr(), "board-demo: another copy is already running\n");

  first->Signal(SIGKILL);
  ASSERT_TRUE(first->Wait().has_value());
  auto third = Launch();
  ASSERT_NE(WindowOf(*third), 0u) << third->Stderr();
  third->Signal(SIGTERM);
  ExpectOrderlyEnd(*third);
}

TEST_F(Program, NoDisplayFailsWithItsLineInsteadOfRunningUnseen) {
  // With a runtime directory, and without one, as under a bare CI shell.
  const std::optional<std::string> runtime_dirs[] = {runtime_.path(), std::nullopt};
  for (const auto& runtime_dir : runtime_dirs) {
    SCOPED_TRACE(runtime_dir.value_or("no XDG_RUNTIME_DIR"));
    auto child = xh::Child::Spawn(BOARD_DEMO_PATH, {},
                                  xh::Environment({{"DISPLAY", std::nullopt},
                                                   {"WAYLAND_DISPLAY", std::nullopt},
                                                   {"SDL_VIDEODRIVER", std::nullopt},
                                                   {"XDG_RUNTIME_DIR", runtime_dir}}));
    ASSERT_NE(child, nullptr);
    const auto info = child->Wait();
    ASSERT_TRUE(info.has_value()) << "runs without a display";
    EXPECT_EQ(info->code, 255);
    const std::string err = child->Stderr();
    EXPECT_EQ(err.rfind("board-demo: no display", 0), 0u) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  }
}

TEST_F(Program, LosingFocusStopsTheLoopAndRegainingItResumesIt) {
  auto child = Launch();
  const Window w = WindowOf(*child);
  ASSERT_NE(w, 0u);
  xh::DamageWatch damage(dpy_, w);
  ASSERT_TRUE(damage.Presenting());

  const Window other = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 50, 50, 0, 0, 0);
  XMapWindow(dpy_, other);
  XSync(dpy_, False);
  struct Loss {
    const char* name;
    Window to;
  };
  const Loss losses[] = {{"another window", other}, {"no window", None}};
  for (const Loss& loss : losses) {
    SCOPED_TRACE(loss.name);
    XSetInputFocus(dpy_, w, RevertToNone, CurrentTime);
    XSync(dpy_, False);
    ASSERT_TRUE(damage.Presenting());
    XSetInputFocus(dpy_, loss.to, RevertToNone, CurrentTime);
    XSync(dpy_, False);
    EXPECT_TRUE(damage.StandingStill());
    EXPECT_FALSE(child->Wait(0ms).has_value());
    XSetInputFocus(dpy_, w, RevertToNone, CurrentTime);
    XSync(dpy_, False);
    EXPECT_TRUE(damage.Presenting());
  }
  xh::SendDeleteWindow(dpy_, w);
  ExpectOrderlyEnd(*child);
}

}  // namespace
