// Start-up, the frame loop, pacing and shut-down, against the scripted kit.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "demo.h"
#include "platform/kit.h"
#include "scripted_kit.h"

namespace {

using Calls = std::vector<std::string>;

const std::string kTitleCall =
    "SetTitleText(Tavrin\x83\x51\x81\x5b\x83\x80\x81\x69\x82\x52\x96\xda\x95\xc0\x82\xd7\x81\x6a"
    "v0.03)";

class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetKit();
    g_pacing_stamp = 0;
    g_frame_stats = FrameStats{};
  }
  static int Run() { return WinMain(nullptr, nullptr, nullptr, 0); }
};

// The calls of one frame's pacing step and present, without the clock reads
// the overlay makes.
Calls PacingCalls() {
  Calls out;
  for (const auto& c : Kit().calls) {
    const std::string name = c.substr(0, c.find('('));
    if (name == "Sleep" || name == "PresentBackBuffer" || name == "ClearTarget") out.push_back(c);
  }
  return out;
}

TEST_F(EntryTest, StartsUpInOrderAndEndsOnClose) {
  Kit().frames_before_close = 0;
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(Kit().calls, (Calls{kTitleCall, "EnableLogFile(0)", "ChangeWindowMode(1)",
                                "StartLibrary()", "SelectDrawTarget(-2)", "SetColorKey(0,255,0)",
                                "ProcessMessage()", "EndLibrary()"}));
}

TEST_F(EntryTest, FailedStartReturnsAtOnce) {
  Kit().start_result = -1;
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(Kit().Names(),
            (Calls{"SetTitleText", "EnableLogFile", "ChangeWindowMode", "StartLibrary"}));
}

TEST_F(EntryTest, EscapeAtFirstPollEndsBeforeAnyDrawing) {
  Kit().pad = {kInputEscape | 0x0f};
  EXPECT_EQ(Run(), 0);
  const Calls names = Kit().Names();
  const Calls tail(names.end() - 5, names.end());
  EXPECT_EQ(tail, (Calls{"SetColorKey", "ProcessMessage", "ClearTarget", "ReadPadWithKeys",
                         "EndLibrary"}));
  EXPECT_EQ(Kit().Count("ReadMousePosition"), 0u);
  EXPECT_EQ(Kit().Count("DrawWideLine"), 0u);
  EXPECT_EQ(Kit().Count("PresentBackBuffer"), 0u);
}

TEST_F(EntryTest, FrameRunsInOrderAndWindowClosedMidFrameFinishesIt) {
  // The close arrives during the first frame: the frame still draws, paces
  // and presents, and the loop ends at the next message check.
  Kit().frames_before_close = 1;
  Kit().now = 5;  // under 16 ms since the start stamp of 0, so it is presented
  EXPECT_EQ(Run(), 0);
  Calls names = Kit().Names();
  names.erase(names.begin(), names.begin() + 6);  // start-up
  EXPECT_EQ(names, (Calls{"ProcessMessage",
                          "ClearTarget",
                          "ReadPadWithKeys",
                          "ReadMousePosition",
                          "MakeColorValue",
                          "MakeColorValue",
                          "MakeColorValue",
                          "MakeColorValue",
                          "MakeColorValue",
                          "DrawWideLine",
                          "DrawWideLine",
                          "DrawWideLine",
                          "DrawWideLine",
                          "PaintCircle",
                          "PaintCircle",
                          "DrawWideLine",
                          "DrawWideLine",
                          "DrawTextFormatted",
                          "DrawTextFormatted",
                          "MakeColorValue",
                          "ReadMilliseconds",
                          "ReadMilliseconds",
                          "DrawTextFormatted",
                          "ReadMilliseconds",
                          "Sleep",
                          "ReadMilliseconds",
                          "PresentBackBuffer",
                          "ProcessMessage",
                          "EndLibrary"}));
  EXPECT_EQ(Kit().Count("EndLibrary"), 1u);
}

// Pacing: the clock as the frame's pacing step reads it, against the stamp
// the previous frame left.
struct PacingCase {
  const char* name;
  std::uint32_t stamp;    // left by the previous frame
  std::uint32_t reading;  // the pacing step's first reading
  bool sleeps;
  std::uint32_t sleep_ms;
};

void PrintTo(const PacingCase& c, std::ostream* os) { *os << c.name; }

class PacingTest : public EntryTest, public ::testing::WithParamInterface<PacingCase> {};

TEST_P(PacingTest, SleepsAndPresentsOnlyWithinBudget) {
  const PacingCase& c = GetParam();
  g_pacing_stamp = c.stamp;
  Kit().frames_before_close = 1;
  // Overlay reads twice, then the pacing step reads t and, after any sleep,
  // the new stamp.
  const std::uint32_t after = c.reading + (c.sleeps ? c.sleep_ms : 0) + 1;
  Kit().clock_readings = {c.reading, c.reading, c.reading, after};
  EXPECT_EQ(Run(), 0);
  if (c.sleeps) {
    EXPECT_EQ(PacingCalls(), (Calls{"ClearTarget()", "Sleep(" + std::to_string(c.sleep_ms) + ")",
                                    "PresentBackBuffer()"}));
  } else {
    EXPECT_EQ(PacingCalls(), (Calls{"ClearTarget()"}));
  }
  // The stamp is the reading taken after the sleep, not t + (16 - d).
  EXPECT_EQ(g_pacing_stamp, after);
}

INSTANTIATE_TEST_SUITE_P(Cases, PacingTest,
                         ::testing::Values(PacingCase{"d0", 5000, 5000, true, 16},
                                           PacingCase{"d15", 5000, 5015, true, 1},
                                           PacingCase{"d16", 5000, 5016, false, 0},
                                           PacingCase{"huge", 5000, 4999, false,
                                                      0},  // d = 2^32 - 1
                                           PacingCase{"first_frame_late", 0, 123456, false, 0},
                                           PacingCase{"first_frame_early", 0, 10, true, 6},
                                           PacingCase{"clock_wrap", 4294967291u, 3, true, 8}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(EntryTest, LoopPacesFromStampToStampAndDropsLateFrames) {
  // A simulated clock: each frame's work takes 4 ms before the clear, except
  // the third, which takes 30 ms.
  Kit().now = 100000;
  Kit().work_ms = 4;
  Kit().frames_before_close = 5;
  int frame = 0;
  Kit().on_clear = [&frame] {
    if (++frame == 3) Kit().now += 26;
  };
  EXPECT_EQ(Run(), 0);
  // Frame 1 is late against the start stamp of 0; frame 2 has 12 ms left;
  // frame 3 is late (30 ms); frames 4 and 5 are paced from frame 3's stamp.
  EXPECT_EQ(PacingCalls(),
            (Calls{"ClearTarget()", "ClearTarget()", "Sleep(12)", "PresentBackBuffer()",
                   "ClearTarget()", "ClearTarget()", "Sleep(12)", "PresentBackBuffer()",
                   "ClearTarget()", "Sleep(12)", "PresentBackBuffer()"}));
}

}  // namespace
