#include "braille_canvas.h"

#include <algorithm>
#include <cstdlib>

namespace orbiq::pluginhost {

namespace {

// Bit of each dot within a cell, indexed [y][x]: braille numbers its dots 1-2-3 down the left
// column, 4-5-6 down the right, and 7, 8 on the bottom row.
constexpr unsigned char kDotBits[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};

}  // namespace

BrailleCanvas::BrailleCanvas(int columns, int rows)
    : columns_(std::max(columns, 0)),
      rows_(std::max(rows, 0)),
      cells_(static_cast<size_t>(columns_) * static_cast<size_t>(rows_), 0) {}

void BrailleCanvas::Set(int x, int y) {
  if (x < 0 || y < 0 || x >= DotWidth() || y >= DotHeight()) return;
  cells_[static_cast<size_t>(y / 4) * static_cast<size_t>(columns_) + static_cast<size_t>(x / 2)] |=
      kDotBits[y % 4][x % 2];
}

void BrailleCanvas::Line(int x0, int y0, int x1, int y1) {
  // Bresenham: every step moves one dot along the longer axis.
  const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
  const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    Set(x0, y0);
    if (x0 == x1 && y0 == y1) return;
    const int twice = 2 * err;
    if (twice >= dy) {
      err += dy;
      x0 += sx;
    }
    if (twice <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

std::string BrailleCanvas::Row(int row) const {
  std::string out;
  if (row < 0 || row >= rows_) return out;
  for (int c = 0; c < columns_; ++c) {
    const unsigned char bits =
        cells_[static_cast<size_t>(row) * static_cast<size_t>(columns_) + static_cast<size_t>(c)];
    if (bits == 0) {
      out.push_back(' ');
      continue;
    }
    // U+2800 + bits, three bytes of UTF-8.
    const unsigned code = 0x2800u + bits;
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
  return out;
}

}  // namespace orbiq::pluginhost
