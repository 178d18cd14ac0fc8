// The board: grid, the two fixed marks, the hovered-cell outline and the
// coordinate texts.
#include "demo.h"
#include "platform/kit.h"

void DrawBoard() {
  // Colour values are packed in the screen's format, which exists only once
  // the kit has started, so they are taken on the first call.
  static const ColorValue white = MakeColorValue(255, 255, 255);
  static const ColorValue black = MakeColorValue(0, 0, 0);
  static const ColorValue red = MakeColorValue(255, 32, 32);
  static const ColorValue blue = MakeColorValue(64, 64, 255);
  static const ColorValue yellow = MakeColorValue(255, 255, 32);

  // Grid.
  DrawWideLine(200, 100, 200, 400, white, 10);
  DrawWideLine(300, 100, 300, 400, white, 10);
  DrawWideLine(100, 200, 400, 200, white, 10);
  DrawWideLine(100, 300, 400, 300, white, 10);

  // Ring in cell (0, 0): a red disc with a black one over it.
  PaintCircle(150, 150, 43, red, 1);
  PaintCircle(150, 150, 30, black, 1);

  // Cross in cell (0, 1).
  DrawWideLine(110, 210, 190, 290, blue, 15);
  DrawWideLine(110, 290, 190, 210, blue, 15);

  // Outline of the hovered cell.
  if (g_hovered_column >= 0 && g_hovered_row >= 0) {
    const int x0 = g_hovered_column * 100 + 105;
    const int y0 = g_hovered_row * 100 + 105;
    const int x1 = g_hovered_column * 100 + 195;
    const int y1 = g_hovered_row * 100 + 195;
    DrawWideLine(x0, y0, x1, y0, yellow, 5);  // top
    DrawWideLine(x0, y0, x0, y1, yellow, 5);  // left
    DrawWideLine(x1, y0, x1, y1, yellow, 5);  // right
    DrawWideLine(x0, y1, x1, y1, yellow, 5);  // bottom
  }

  DrawTextFormatted(400, 0, white, "MousePos(%d,%d)", g_pointer_x, g_pointer_y);
  DrawTextFormatted(400, 20, white, "BoardPos(%d,%d)", g_hovered_column, g_hovered_row);
}
