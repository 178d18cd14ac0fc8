// How the real program ends when things go wrong around it: ways out while
// its window is inactive, a change of the display mode, no font, and second
// copies started in every way. Each runs on a
// private X server; every wait has a generous timeout, so nothing hangs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "xvfb_harness.h"
// after the harness
#include "program_runs.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class Faults : public xh::ServerTest {
 protected:
  void SetUp() override { StartServer(); }

  // The program on our display with a runtime directory of its own, unless
  // `extra` says otherwise ({name, nullopt} removes a variable).
  std::unique_ptr<xh::Child> Launch(const std::vector<xh::EnvOverride>& extra = {}) {
    const bool runtime_given = std::any_of(
        extra.begin(), extra.end(), [](const auto& e) { return e.first == "XDG_RUNTIME_DIR"; });
    if (runtime_given) return xh::LaunchProgram(BOARD_DEMO_PATH, server_->name(), extra);
    auto env = extra;
    env.emplace_back("XDG_RUNTIME_DIR", runtime_.path());
    return xh::LaunchProgram(BOARD_DEMO_PATH, server_->name(), env);
  }

  Window WindowOf(const xh::Child& child) { return xh::FindWindowByPid(dpy_, child.pid()); }

  static void ExpectExit(xh::Child& child, int code) { xh::ExpectExit(child.Wait(), code); }

  static void ExpectOrderlyEnd(xh::Child& child) { xh::ExpectOrderlyEnd(child.Wait(), child); }

  // The program started, watching the display mode and presenting, with
  // its window watched for presents; `ok` says whether all of that holds.
  struct Running {
    std::unique_ptr<xh::Child> child;
    Window window = 0;
    std::unique_ptr<xh::DamageWatch> damage;
    bool ok = false;
  };
  Running LaunchPresenting() {
    Running r;
    r.child = Launch();
    r.window = WindowOf(*r.child);
    if (r.window == 0) return r;
    const bool watching = WatchingTheDisplayMode();
    r.damage = std::make_unique<xh::DamageWatch>(dpy_, r.window);
    r.ok = watching && r.damage->Presenting();
    return r;
  }

  // The program learns of size changes of the root through StructureNotify,
  // which no other client on our server selects there. It must be selected
  // by the time the window can be seen: a change sent earlier reaches nobody.
  bool WatchingTheDisplayMode() { return (xh::RootEventMasks(dpy_) & StructureNotifyMask) != 0; }

  xh::TempDir runtime_;
};

// With the focus elsewhere the frame loop stands still inside the kit's
// waits; each way out must still reach it there.
TEST_F(Faults, WaysOutWhileInactiveEndWithStatusZero) {
  struct Way {
    const char* name;
    void (*act)(Display*, Window, xh::Child&);
  };
  const Way ways[] = {
      {"SIGTERM", [](Display*, Window, xh::Child& c) { c.Signal(SIGTERM); }},
      {"WM_DELETE_WINDOW", [](Display* d, Window w, xh::Child&) { xh::SendDeleteWindow(d, w); }},
      {"display mode 800x600",
       [](Display* d, Window, xh::Child&) { EXPECT_TRUE(xh::SetScreenSize(d, 800, 600)); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    StartServer();
    Running run = LaunchPresenting();
    ASSERT_TRUE(run.ok);
    const Window other = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 50, 50, 0, 0, 0);
    XMapWindow(dpy_, other);
    XSetInputFocus(dpy_, other, RevertToNone, CurrentTime);
    XSync(dpy_, False);
    ASSERT_TRUE(run.damage->StandingStill()) << "the loop goes on without the focus";
    way.act(dpy_, run.window, *run.child);
    ExpectOrderlyEnd(*run.child);
  }
}

// Another client destroying the window is an orderly end; the server going
// away is not, and says so. Either way the program notices at once, also
// when it waits for the focus.
TEST_F(Faults, DestroyedWindowEndsWithZeroLostServerWith255ActiveOrNot) {
  struct Way {
    const char* name;
    void (*act)(xh::XServer&, Window);
    int code;
    const char* stderr_text;
  };
  const Way ways[] = {
      {"window destroyed by another client",
       [](xh::XServer& s, Window w) {
         XDestroyWindow(s.display(), w);
         XSync(s.display(), False);
       },
       0, ""},
      {"X server killed", [](xh::XServer& s, Window) { s.Kill(); }, 255,
       "board-demo: lost the display connection\n"},
  };
  for (const bool active : {true, false}) {
    for (const Way& way : ways) {
      SCOPED_TRACE(testing::Message() << way.name << (active ? ", active" : ", inactive"));
      StartServer();
      Running run = LaunchPresenting();
      ASSERT_TRUE(run.ok);
      if (!active) {
        const Window other =
            XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 50, 50, 0, 0, 0);
        XMapWindow(dpy_, other);
        XSetInputFocus(dpy_, other, RevertToNone, CurrentTime);
        XSync(dpy_, False);
        ASSERT_TRUE(run.damage->StandingStill()) << "the loop goes on without the focus";
      }
      way.act(*server_, run.window);
      ExpectExit(*run.child, way.code);
      EXPECT_EQ(run.child->Stderr(), way.stderr_text);
    }
  }
}

// An 8-bit desktop has no format the kit can draw in: one line, and the
// window is never shown.
TEST_F(Faults, EightBitDisplayIsRefusedWithOneLineAndNoWindowShown) {
  StartServer({.depth = 8});
  XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
  XSync(dpy_, False);
  auto child = Launch();
  ExpectExit(*child, 255);
  const std::string err = child->Stderr();
  EXPECT_EQ(err.rfind("board-demo: the display has no usable colour format", 0), 0u) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  XSync(dpy_, False);
  while (XPending(dpy_) > 0) {
    XEvent ev;
    XNextEvent(dpy_, &ev);
    EXPECT_NE(ev.type, MapNotify) << "window " << ev.xmap.window << " was mapped";
  }
}

// A real mode change: RandR resizes the Xvfb screen. A mode of the kit's own
// size leaves the program running; one of another size closes its window.
TEST_F(Faults, DisplayModeChangeClosesTheWindowUnlessTheSizeIsTheKits) {
  Running run = LaunchPresenting();
  ASSERT_TRUE(run.ok);
  xh::Child* child = run.child.get();
  xh::DamageWatch& damage = *run.damage;

  ASSERT_TRUE(xh::SetScreenSize(dpy_, 640, 480));
  EXPECT_TRUE(damage.Presenting());
  EXPECT_FALSE(child->Wait(0ms).has_value()) << "ended on a 640x480 mode";

  ASSERT_TRUE(xh::SetScreenSize(dpy_, 800, 600));
  ExpectOrderlyEnd(*child);
}

TEST_F(Faults, NoUsableFontFailsWithOneLine) {
  const std::string conf = runtime_.path() + "/fonts.conf";
  WriteAll(conf, "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n");
  auto child = Launch({{"FONTCONFIG_FILE", conf}, {"FONTCONFIG_PATH", std::nullopt}});
  ExpectExit(*child, 255);
  const std::string err = child->Stderr();
  EXPECT_EQ(err.rfind("board-demo: no usable font", 0), 0u) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

// One copy per display, decided by the display alone: neither the runtime
// directory nor anything planted in /tmp changes it.
TEST_F(Faults, OneCopyPerDisplayWhateverTheEnvironmentAndFiles) {
  // What an earlier lock file scheme would have tripped over.
  const std::string planted = "/tmp/board-demo-" + std::to_string(geteuid());
  const bool planted_by_us = !fs::exists(fs::symlink_status(planted));
  if (planted_by_us) fs::create_symlink("/nonexistent-target", planted);

  auto first = Launch({{"XDG_RUNTIME_DIR", std::nullopt}});
  const Window w = WindowOf(*first);
  ASSERT_NE(w, 0u) << first->Stderr();

  xh::TempDir other_runtime;
  struct Case {
    const char* name;
    std::optional<std::string> runtime_dir;
  };
  const Case cases[] = {{"the same runtime directory", runtime_.path()},
                        {"another runtime directory", other_runtime.path()},
                        {"none", std::nullopt},
                        {"an empty one", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto second = Launch({{"XDG_RUNTIME_DIR", c.runtime_dir}});
    ExpectExit(*second, 255);
    EXPECT_EQ(second->Stderr(), "board-demo: another copy is already running\n");
  }

  // A copy on another display is no second copy.
  std::string error;
  auto other = xh::XServer::Start(&error);
  ASSERT_NE(other, nullptr) << error;
  auto elsewhere = Launch({{"DISPLAY", other->name()}});
  const Window w2 = xh::FindWindowByPid(other->display(), elsewhere->pid());
  EXPECT_NE(w2, 0u) << elsewhere->Stderr();
  if (w2 != 0) {
    xh::EndWithEscape(other->display(), w2, *elsewhere);
    ExpectOrderlyEnd(*elsewhere);
  }

  xh::EndWithEscape(dpy_, w, *first);
  ExpectOrderlyEnd(*first);
  if (planted_by_us) fs::remove(planted);
}

}  // namespace
