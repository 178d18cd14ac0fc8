// The real program in tests: started on a test's display, and how its runs
// end. Include after <gtest/gtest.h> and "xvfb_harness.h".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace xh {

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
