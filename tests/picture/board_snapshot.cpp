// Draws one frame of the board on the real kit, headless, and writes it to a
// PNG: board_snapshot <file.png> [pointer-x pointer-y].
#include <cairo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "demo.h"
#include "kit_internal.h"
#include "platform/kit.h"

// Draws one frame of the board headless and writes the back buffer to the PNG named by the first
// argument. The pointer position comes from the optional pair of arguments (default 150,150) and
// drives the hovered cell through BoardIndex before the board and frame stats are drawn. Cairo
// wraps the back buffer's pixels in place, so the surface is destroyed before EndLibrary. Exit
// status is 2 on bad usage, and 1 when startup or the write fails.
int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: board_snapshot <file.png> [pointer-x pointer-y]\n");
    return 2;
  }
  const int x = argc == 4 ? std::atoi(argv[2]) : 150;
  const int y = argc == 4 ? std::atoi(argv[3]) : 150;
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  const std::string title = "board snapshot " + std::to_string(getpid());
  SetTitleText(title.c_str());
  if (StartLibrary() != 0) return 1;
  SelectDrawTarget(kTargetBackBuffer);
  g_pointer_x = x;
  g_pointer_y = y;
  g_hovered_column = BoardIndex(x);
  g_hovered_row = BoardIndex(y);
  ClearTarget();
  DrawBoard();
  DrawFrameStats();
  const kit::PixelBuffer b = kit::BackBuffer();
  cairo_surface_t* s = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(b.pixels), CAIRO_FORMAT_RGB24, b.width, b.height, b.stride);
  const cairo_status_t status = cairo_surface_write_to_png(s, argv[1]);
  cairo_surface_destroy(s);
  EndLibrary();
  return status == CAIRO_STATUS_SUCCESS ? 0 : 1;
}
