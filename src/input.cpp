// The once-per-frame input poll: Escape, the pointer and its board cell.
#include "demo.h"
#include "platform/kit.h"

namespace {

constexpr std::int32_t kBoardOrigin = 100;
constexpr std::int32_t kCellSize = 100;
constexpr std::uint32_t kBoardSpan = 3 * kCellSize;  // pixels 100..399

}  // namespace

std::int32_t g_pointer_x = 0;
std::int32_t g_pointer_y = 0;
std::int32_t g_hovered_column = 0;
std::int32_t g_hovered_row = 0;

std::int32_t BoardIndex(std::int32_t coordinate) {
  // One unsigned comparison rejects both sides of the board, for every
  // 32-bit coordinate; the subtraction is done unsigned so it cannot overflow.
  const std::uint32_t offset =
      static_cast<std::uint32_t>(coordinate) - static_cast<std::uint32_t>(kBoardOrigin);
  if (offset < kBoardSpan) return static_cast<std::int32_t>(offset) / kCellSize;
  return -1;
}

int PollInput() {
  if (ReadPadWithKeys(kInputKeysAndPad1) & kInputEscape) return -1;

  ReadMousePosition(&g_pointer_x, &g_pointer_y);

  g_hovered_column = BoardIndex(g_pointer_x);
  g_hovered_row = BoardIndex(g_pointer_y);
  return 0;
}
