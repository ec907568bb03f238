// Terminal line charts of a wide time-series frame: one chart per numeric field, titled with the
// field's name, labels, minimum and maximum, drawn in braille cells over a time axis shared by
// all charts of the frame. Pure functions of the frame; safe from any thread.
#pragma once

#include <string>

#include "data/frame.h"

namespace orbiq::pluginhost {

struct PlotOptions {
  int width = 80;  // characters per line, axis labels included
  int height = 8;  // character rows of each drawing (four dot levels each)
};

// The charts of every numeric field, or one line saying why the frame has none (no time field,
// not a wide series, no numeric field). Null, NaN and infinite values are gaps: the line stops
// before them and starts again after.
std::string PlotFrame(const data::Frame& frame, const PlotOptions& options);

// The terminal width of standard output: the terminal's own when it is one, else $COLUMNS, else
// 80.
int TerminalWidth();

}  // namespace orbiq::pluginhost
