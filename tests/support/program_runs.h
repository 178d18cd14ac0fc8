// GoogleTest helpers on top of the harness: a fixture with a private X
// server, the real program started on it, and how its runs end. Include
// after <gtest/gtest.h> and "xvfb_harness.h".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace xh {

// A test with a private X server; StartServer again for a fresh one (a test
// that changes the display mode leaves its server changed, and one that
// kills it leaves none).
class ServerTest : public ::testing::Test {
 protected:
  void StartServer(const ServerOptions& options = {}) {
    server_.reset();
    std::string error;
    server_ = XServer::Start(options, &error);
    ASSERT_NE(server_, nullptr) << error;
    dpy_ = server_->display();
  }

  std::unique_ptr<XServer> server_;
  Display* dpy_ = nullptr;
};

// The program at `path` on `display`, with neither an SDL video driver nor a
// Wayland display taken from the tester's environment; `extra` goes on top
// ({name, nullopt} removes a variable).
inline std::unique_ptr<Child> LaunchProgram(const std::string& path, const std::string& display,
                                            const std::vector<EnvOverride>& extra = {}) {
  std::vector<EnvOverride> env = {
      {"DISPLAY", display}, {"SDL_VIDEODRIVER", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
  for (const auto& e : extra) {
    std::erase_if(env, [&](const EnvOverride& o) { return o.first == e.first; });
    env.push_back(e);
  }
  auto child = Child::Spawn(path, {}, Environment(env));
  EXPECT_NE(child, nullptr);
  return child;
}

// The run ended, by itself, with status `code`.
inline void ExpectExit(const std::optional<ExitInfo>& info, int code) {
  ASSERT_TRUE(info.has_value()) << "still running";
  EXPECT_TRUE(info->exited) << "signal " << info->signal;
  EXPECT_EQ(info->code, code);
}

// The run ended with status 0 and wrote nothing on stderr.
inline void ExpectOrderlyEnd(const std::optional<ExitInfo>& info, const Child& child) {
  ExpectExit(info, 0);
  EXPECT_EQ(child.Stderr(), "");
}

}  // namespace xh
