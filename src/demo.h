// The board demo's own functions and the state they share across a frame.
#pragma once

#include <cstdint>

// Input state: written by PollInput in every frame that goes on, read by
// DrawBoard later in the same frame.
extern std::int32_t g_pointer_x;
extern std::int32_t g_pointer_y;
extern std::int32_t g_hovered_column;  // 0..2, or -1 off the board
extern std::int32_t g_hovered_row;     // 0..2, or -1 off the board

// The frame loop's pacing stamp (milliseconds of ReadMilliseconds).
extern std::uint32_t g_pacing_stamp;

// The overlay's state, which lives for the whole run.
inline constexpr int kFrameHistorySize = 60;
struct FrameStats {
  std::uint32_t frame_counter = 0;
  std::int32_t frame_times[kFrameHistorySize] = {};
  std::uint32_t stamp = 0;
  bool stamp_taken = false;  // false until the first call has read the clock
  std::int32_t average = 0;
};
extern FrameStats g_frame_stats;

// -1 while Escape is down; otherwise 0 after storing the pointer and cell.
int PollInput();
// Maps one pointer coordinate to a board index 0..2, or -1 off the board.
std::int32_t BoardIndex(std::int32_t coordinate);
// Grid, marks, hovered-cell outline and the coordinate texts.
void DrawBoard();
// Hint text, frame-time history and the frame-rate line.
void DrawFrameStats();
