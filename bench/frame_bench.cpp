// One frame's drawing on the real kit's back buffer: clear, board, overlay.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "demo.h"
#include "platform/kit.h"

namespace {

void BM_Frame(benchmark::State& state) {
  g_pointer_x = 250;
  g_pointer_y = 250;
  g_hovered_column = 1;
  g_hovered_row = 1;
  for (auto _ : state) {
    ClearTarget();
    DrawBoard();
    DrawFrameStats();
  }
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Headless: the kit draws into its back buffer without a window on screen.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  SetTitleText("board-demo frame benchmark");
  if (StartLibrary() != 0) {
    std::fprintf(stderr, "frame_bench: the kit did not start\n");
    return 1;
  }
  SelectDrawTarget(kTargetBackBuffer);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  EndLibrary();
  return 0;
}
