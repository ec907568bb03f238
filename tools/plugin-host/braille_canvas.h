// A grid of dots drawn as Unicode braille cells (two dots wide, four high per character), for
// line charts in a terminal. Plain data; not shared between threads.
#pragma once

#include <string>
#include <vector>

namespace orbiq::pluginhost {

class BrailleCanvas {
 public:
  // A canvas of `columns` x `rows` characters, that is 2*columns x 4*rows dots, all clear.
  BrailleCanvas(int columns, int rows);

  int DotWidth() const { return columns_ * 2; }
  int DotHeight() const { return rows_ * 4; }

  // Dot (x, y) with y = 0 at the top; dots outside the canvas are ignored.
  void Set(int x, int y);
  // Every dot on the straight line from (x0, y0) to (x1, y1), both ends included.
  void Line(int x0, int y0, int x1, int y1);

  // One character row of the canvas, `columns` characters; a cell without dots is a space so
  // that gaps stay blank in every terminal font.
  std::string Row(int row) const;

 private:
  int columns_;
  int rows_;
  std::vector<unsigned char> cells_;  // one bit per dot, row-major by character cell
};

}  // namespace orbiq::pluginhost
