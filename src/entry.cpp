// Start-up, the paced frame loop and shut-down.
#include "demo.h"
#include "platform/kit.h"

namespace {

// "Tavrinゲーム（３目並べ）v0.03" in Shift-JIS.
constexpr char kWindowTitle[] =
    "Tavrin\x83\x51\x81\x5b\x83\x80\x81\x69\x82\x52\x96\xda\x95\xc0\x82\xd7\x81\x6a"
    "v0.03";

constexpr std::uint32_t kFrameBudgetMs = 16;

}  // namespace

std::uint32_t g_pacing_stamp = 0;

int WinMain(InstanceHandle, InstanceHandle, char*, int) {
  SetTitleText(kWindowTitle);
  EnableLogFile(0);
  ChangeWindowMode(1);
  if (StartLibrary() == -1) return -1;
  SelectDrawTarget(kTargetBackBuffer);
  SetColorKey(0, 255, 0);

  while (ProcessMessage() == 0) {
    ClearTarget();
    if (PollInput() != 0) break;
    DrawBoard();
    DrawFrameStats();

    // Pace to 16 ms from stamp to stamp; a frame that is already late is
    // neither slept for nor shown.
    const std::uint32_t now = ReadMilliseconds(0);
    const std::uint32_t elapsed = now - g_pacing_stamp;
    const bool present = elapsed < kFrameBudgetMs;
    if (present) Sleep(kFrameBudgetMs - elapsed);
    g_pacing_stamp = ReadMilliseconds(0);

    if (present) PresentBackBuffer();
  }

  EndLibrary();
  return 0;
}
