// The frame-time overlay, against the scripted kit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "demo.h"
#include "platform/kit.h"
#include "scripted_kit.h"

namespace {

using Calls = std::vector<std::string>;

const std::string kHint = "DrawTextFormatted(0,0,16777215,Press [ESC]key, you can Finish)";
std::string RateLine(const std::string& text) {
  return "DrawTextFormatted(0,20,16777215," + text + ")";
}

class FrameStatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_frame_stats = FrameStats{};
    clock_ = 1000;
  }

  // One call whose sample is `sample` ms; returns the texts it drew.
  Calls Frame(std::int32_t sample) {
    ResetKit();
    clock_ += static_cast<std::uint32_t>(sample);
    Kit().clock_readings = {clock_, clock_};
    DrawFrameStats();
    return Kit().Only("DrawTextFormatted");
  }
  // `count` calls with the same sample; returns the last call's texts.
  Calls Frames(int count, std::int32_t sample) {
    Calls last;
    for (int i = 0; i < count; ++i) last = Frame(sample);
    return last;
  }

  std::uint32_t clock_ = 0;
};

TEST_F(FrameStatsTest, FirstAverageOnCall59FromSlotsOneTo59AndAZeroSlot) {
  // The first call's sample is 0; calls 2..59 bring 944 ms.
  for (int call = 1; call <= 58; ++call) {
    const std::int32_t sample = call == 1 ? 0 : (call == 2 ? 32 : 16);
    EXPECT_EQ(Frame(sample), Calls{kHint}) << "call " << call;
  }
  EXPECT_EQ(Frame(16), (Calls{kHint, RateLine("66.7FPS  15ms")}));  // 944 / 60
  EXPECT_EQ(g_frame_stats.average, 15);
}

TEST_F(FrameStatsTest, AveragesOnlyEverySixtiethCallAsBlocks) {
  Frames(59, 16);  // first block: 58 * 16 / 60 = 15
  // Calls 60..118 keep showing 15 although their samples are 16.
  EXPECT_EQ(Frames(59, 16), (Calls{kHint, RateLine("66.7FPS  15ms")}));
  EXPECT_EQ(Frame(16), (Calls{kHint, RateLine("62.5FPS  16ms")}));  // call 119

  // A 10 s stall among 59 frames of 16 ms raises one block's average only.
  Frames(30, 16);
  Frame(10000);
  EXPECT_EQ(Frames(29, 16), (Calls{kHint, RateLine("5.5FPS  182ms")}));  // call 179
  EXPECT_EQ(Frames(59, 16), (Calls{kHint, RateLine("5.5FPS  182ms")}));  // through call 238
  EXPECT_EQ(Frame(16), (Calls{kHint, RateLine("62.5FPS  16ms")}));       // call 239
}

TEST_F(FrameStatsTest, AverageOfZeroHidesTheRateLineAndAnyOtherIsDrawn) {
  const struct {
    std::int32_t block_total;  // over calls 60..119
    Calls texts;
  } cases[] = {
      {0, {kHint}},
      {59, {kHint}},
      {-59, {kHint}},
      {60, {kHint, RateLine("1000.0FPS  1ms")}},
      {-60, {kHint, RateLine("-1000.0FPS  -1ms")}},
      {-6000, {kHint, RateLine("-10.0FPS  -100ms")}},
  };
  for (const auto& c : cases) {
    SetUp();
    Frames(59, 0);
    Frame(c.block_total);  // the clock may step backwards: a negative sample
    EXPECT_EQ(Frames(59, 0), c.texts) << c.block_total;
  }
}

TEST_F(FrameStatsTest, SamplesAreTakenModulo2To32) {
  const struct {
    std::uint32_t stamp, reading;
    std::int32_t sample;
  } cases[] = {
      {4294967290u, 10, 16},              // across the clock's wrap
      {0, 2147483647u, 2147483647},       // the longest positive sample
      {0, 2147483648u, -2147483647 - 1},  // about 24.9 days reads negative
  };
  for (const auto& c : cases) {
    g_frame_stats = FrameStats{};
    g_frame_stats.frame_counter = 5;
    g_frame_stats.stamp = c.stamp;
    g_frame_stats.stamp_taken = true;
    ResetKit();
    Kit().clock_readings = {c.reading, c.reading + 3};
    DrawFrameStats();
    EXPECT_EQ(g_frame_stats.frame_times[6], c.sample) << c.reading;
    EXPECT_EQ(g_frame_stats.stamp, c.reading + 3);  // the second reading
  }
}

TEST_F(FrameStatsTest, CounterWrapDelaysTheNextAverageToCounter59) {
  g_frame_stats.frame_counter = 4294967278u;
  g_frame_stats.stamp = clock_;
  g_frame_stats.stamp_taken = true;
  Frame(30);
  // Counter 4,294,967,279 closes a block: 30 / 60 = 0, so fill it with 60s.
  for (auto& t : g_frame_stats.frame_times) t = 60;
  g_frame_stats.frame_counter = 4294967278u;
  EXPECT_EQ(Frame(60), (Calls{kHint, RateLine("16.7FPS  60ms")}));

  // Counters 4,294,967,280..4,294,967,295 and 0..58 take no average.
  EXPECT_EQ(Frames(16, 1000), (Calls{kHint, RateLine("16.7FPS  60ms")}));
  EXPECT_EQ(g_frame_stats.frame_counter, 4294967295u);
  EXPECT_EQ(Frames(59, 20), (Calls{kHint, RateLine("16.7FPS  60ms")}));
  // Counter 59: slots 0..59 now hold counters 0..59, all 20.
  EXPECT_EQ(Frame(20), (Calls{kHint, RateLine("50.0FPS  20ms")}));
  EXPECT_EQ(g_frame_stats.frame_counter, 59u);
}

// Runs in a fresh copy of the test program (the colour is a function-local
// static): exits 0 when only the first call took white, before anything else.
void FirstCallTakesWhite() {
  ResetKit();
  DrawFrameStats();
  bool ok = !Kit().calls.empty() && Kit().calls.front() == "MakeColorValue(255,255,255)" &&
            Kit().Count("MakeColorValue") == 1;
  ResetKit();
  DrawFrameStats();
  ok = ok && Kit().Count("MakeColorValue") == 0;
  std::exit(ok ? 0 : 1);
}

TEST(DrawFrameStats, TakesWhiteOnTheFirstCallOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FirstCallTakesWhite(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
