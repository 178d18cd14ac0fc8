// How the real program ends when things go wrong around it: ways out while
// its window is inactive, a change of the display mode, no font, an unusable
// runtime directory and a planted symlink at its lock path. Each runs on a
// private X server; every wait has a generous timeout, so nothing hangs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "xvfb_harness.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class Faults : public ::testing::Test {
 protected:
  void SetUp() override { StartServer(); }

  // A fresh server: a test that changes the display mode leaves its server
  // changed.
  void StartServer() {
    server_.reset();
    std::string error;
    server_ = xh::XServer::Start(&error);
    ASSERT_NE(server_, nullptr) << error;
    dpy_ = server_->display();
  }

  // The program on our display with a runtime directory of its own, unless
  // `extra` says otherwise ({name, nullopt} removes a variable).
  std::unique_ptr<xh::Child> Launch(const std::vector<xh::EnvOverride>& extra = {}) {
    std::vector<xh::EnvOverride> env = {{"DISPLAY", server_->name()},
                                        {"XDG_RUNTIME_DIR", runtime_.path()},
                                        {"SDL_VIDEODRIVER", std::nullopt},
                                        {"WAYLAND_DISPLAY", std::nullopt}};
    for (const auto& e : extra) {
      std::erase_if(env, [&](const xh::EnvOverride& o) { return o.first == e.first; });
      env.push_back(e);
    }
    auto child = xh::Child::Spawn(BOARD_DEMO_PATH, {}, xh::Environment(env));
    EXPECT_NE(child, nullptr);
    return child;
  }

  Window WindowOf(const xh::Child& child) { return xh::FindWindowByPid(dpy_, child.pid()); }

  static void ExpectExit(xh::Child& child, int code) {
    const auto info = child.Wait();
    ASSERT_TRUE(info.has_value()) << "still running";
    EXPECT_TRUE(info->exited) << "signal " << info->signal;
    EXPECT_EQ(info->code, code);
  }

  static void ExpectOrderlyEnd(xh::Child& child) {
    ExpectExit(child, 0);
    EXPECT_EQ(child.Stderr(), "");
  }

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

  std::unique_ptr<xh::XServer> server_;
  Display* dpy_ = nullptr;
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

// A symlink planted where the lock file goes is neither followed nor
// written through: the program refuses to start and says why.
TEST_F(Faults, SymlinkAtTheLockPathIsRefusedAndItsTargetLeftAlone) {
  // Learn the lock file's name from a run of the program itself.
  std::string lock_name;
  {
    auto child = Launch();
    const Window w = WindowOf(*child);
    ASSERT_NE(w, 0u);
    for (const auto& entry : fs::directory_iterator(runtime_.path())) {
      lock_name = entry.path().filename().string();
    }
    xh::EndWithEscape(dpy_, w, *child);
    ExpectOrderlyEnd(*child);
  }
  ASSERT_FALSE(lock_name.empty());
  const std::string lock_path = runtime_.path() + "/" + lock_name;
  xh::TempDir elsewhere;

  struct Case {
    const char* name;
    bool target_exists;
  };
  for (const Case& c : {Case{"to a file of ours", true}, Case{"dangling", false}}) {
    SCOPED_TRACE(c.name);
    const std::string target = elsewhere.path() + "/precious";
    fs::remove(target);
    const std::string content = "keep me\n";
    struct stat before {};
    if (c.target_exists) {
      WriteAll(target, content);
      // An old time stamp, so that any write would show.
      const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
      ASSERT_EQ(stat(target.c_str(), &before), 0);
    }
    fs::remove(lock_path);
    fs::create_symlink(target, lock_path);

    auto child = Launch();
    ExpectExit(*child, 255);
    EXPECT_EQ(child->Stderr(),
              "board-demo: the single-copy lock file is a symbolic link; not followed\n");

    EXPECT_TRUE(fs::is_symlink(lock_path));
    if (c.target_exists) {
      EXPECT_EQ(ReadAll(target), content);
      struct stat after {};
      ASSERT_EQ(stat(target.c_str(), &after), 0);
      EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
      EXPECT_EQ(after.st_size, before.st_size);
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << "created through the link";
    }
  }
}

// These runs fall back to the shared /tmp/board-demo-<uid>, so ctest runs
// them alone.
class RuntimeDirectory : public Faults {};

// An unusable $XDG_RUNTIME_DIR does not stop the program: it takes a private
// directory of its own, where the single-copy rule still holds.
TEST_F(RuntimeDirectory, UnusableOnesStillStartOneCopy) {
  const std::string base = runtime_.path();
  const std::string file = base + "/a-file";
  WriteAll(file, "");
  const std::string shared = base + "/shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all);
  // Root may write there all the same; then the program uses it as it is.
  const std::string read_only = base + "/read-only";
  fs::create_directory(read_only);
  fs::permissions(read_only, fs::perms::owner_read | fs::perms::owner_exec);

  struct Case {
    const char* name;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"unset", std::nullopt},  {"empty", ""},
      {"relative", "run/user"}, {"missing", base + "/missing"},
      {"a regular file", file}, {"writable by all", shared},
      {"read-only", read_only},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto child = Launch({{"XDG_RUNTIME_DIR", c.value}});
    const Window w = WindowOf(*child);
    ASSERT_NE(w, 0u) << child->Stderr();

    auto second = Launch({{"XDG_RUNTIME_DIR", c.value}});
    ExpectExit(*second, 255);
    EXPECT_EQ(second->Stderr(), "board-demo: another copy is already running\n");

    xh::EndWithEscape(dpy_, w, *child);
    ExpectOrderlyEnd(*child);
  }
  // Nothing was created in the unusable places.
  EXPECT_TRUE(fs::is_empty(shared));
  EXPECT_FALSE(fs::exists(base + "/missing"));
}

}  // namespace
