/*
 * Draws the numeric fields of a wide time series as text charts and finds the width to draw them
 * in. PlotFrame first rules out frames it cannot chart, then converts the time field to
 * nanoseconds and derives one Axis from it, which all charts of the frame share. For each numeric
 * field, chart() makes two passes over the rows: one for the value range that sets the scale and
 * labels, one to draw on the canvas. Rows lacking a time or a finite value are left out of both.
 */
#include "plot.h"

#include <fmt/format.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include "braille_canvas.h"
#include "core/strings.h"
#include "data/field.h"
#include "data/timeseries.h"

namespace orbiq::pluginhost {

namespace {

// A point in time for the x axis: nanoseconds since the epoch, absent for a null time.
using TimeColumn = std::vector<std::optional<int64_t>>;

// Nulls stay as empty entries so that index i still means row i in the value fields. The field
// must hold times: std::get throws on another type.
TimeColumn timesOf(const data::Field& field) {
  TimeColumn times(field.Len());
  for (size_t i = 0; i < times.size(); ++i) {
    auto [value, present] = field.ConcreteAt(i);
    if (present) times[i] = std::get<data::Time>(value).UnixNanos();
  }
  return times;
}

// A failed conversion, a null, a NaN and an infinity all come back as nullopt, so callers have one
// test for a gap.
std::optional<double> finiteAt(const data::Field& field, size_t i) {
  auto value = field.NullableFloatAt(i);
  if (!value.ok() || !value->has_value() || !std::isfinite(**value)) return std::nullopt;
  return **value;
}

std::string formatNumber(double v) { return fmt::format("{}", v); }

std::string title(const data::Field& field) {
  std::string text = field.Name.empty() ? "(unnamed)" : field.Name;
  if (field.Labels && !field.Labels->empty()) text += "{" + field.Labels->String() + "}";
  return text;
}

std::string rightTrimmed(std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

struct Axis {
  int64_t from = 0, to = 0;
  // Dot column of time t on a canvas `dots` wide.
  int x(int64_t t, int dots) const {
    // One single time would divide by zero below; its point goes in the first column.
    if (to == from) return 0;
    const double share = static_cast<double>(t - from) / static_cast<double>(to - from);
    // Scaling by dots - 1 puts the last time on the last column: for times 0 to 100 on 21 dots, t
    // = 50 gives 0.5 * 20 = column 10.
    return static_cast<int>(std::lround(share * (dots - 1)));
  }
};

std::string chart(const data::Field& field, const TimeColumn& times, const Axis& axis,
                  const PlotOptions& options) {
  std::optional<double> low, high;
  for (size_t i = 0; i < times.size(); ++i) {
    const auto v = finiteAt(field, i);
    if (!v || !times[i]) continue;
    low = low ? std::min(*low, *v) : *v;
    high = high ? std::max(*high, *v) : *v;
  }
  // low and high are set together, so testing one covers both. Past this point both hold a value.
  if (!low) return title(field) + "  (no values)\n";

  std::string out =
      fmt::format("{}  min {}  max {}\n", title(field), formatNumber(*low), formatNumber(*high));
  const std::string top = formatNumber(*high), bottom = formatNumber(*low);
  const int labelWidth = static_cast<int>(std::max(top.size(), bottom.size()));
  // Two rows at least, so the top and bottom labels each have their own.
  const int rows = std::max(options.height, 2);
  // The 2 is the space and the axis sign after the label: width 80 with labels "12.5" and "3"
  // leaves 74 columns. The minimum of 8 wins over a narrow width, so lines may then be longer than
  // asked.
  const int columns = std::max(options.width - labelWidth - 2, 8);

  BrailleCanvas canvas(columns, rows);
  auto y = [&](double v) {
    const int levels = canvas.DotHeight() - 1;
    // A flat series has no range to divide by and goes in the middle: with 32 dots, 31 / 2 = 15.
    // flatRow below repeats this sum, 15 / 4 = row 3, so the two must change together.
    if (*high == *low) return levels / 2;
    // Dot rows count downwards, hence the subtraction: with 31 levels and a range of 0 to 10, the
    // value 10 lands on row 0 and the value 0 on row 31.
    return levels - static_cast<int>(std::lround((v - *low) / (*high - *low) * levels));
  };
  // The last point drawn, while the line goes on (a gap breaks it).
  bool lineGoesOn = false;
  int previousX = 0, previousY = 0;
  for (size_t i = 0; i < times.size(); ++i) {
    const auto v = finiteAt(field, i);
    if (!v || !times[i]) {
      lineGoesOn = false;
      continue;
    }
    const int x = axis.x(*times[i], canvas.DotWidth()), dotY = y(*v);
    if (lineGoesOn) {
      canvas.Line(previousX, previousY, x, dotY);
    } else {
      // The first point after a gap is set by itself, so a value with gaps on both sides still
      // shows as a dot.
      canvas.Set(x, dotY);
    }
    lineGoesOn = true;
    previousX = x;
    previousY = dotY;
  }

  // A flat series has one value to name: on the row of its line.
  const int flatRow = (canvas.DotHeight() - 1) / 2 / 4;
  for (int r = 0; r < rows; ++r) {
    std::string label;
    if (*high == *low) {
      if (r == flatRow) label = top;
    } else if (r == 0 || r == rows - 1) {
      label = r == 0 ? top : bottom;
    }
    out += rightTrimmed(
        fmt::format("{:>{}} {}{}", label, labelWidth, label.empty() ? "│" : "┤", canvas.Row(r)));
    out += "\n";
  }
  std::string rule;
  // Appended piece by piece because the line sign takes several bytes in UTF-8 and cannot be a
  // fill character of std::string.
  for (int c = 0; c < columns; ++c) rule += "─";
  out += fmt::format("{:{}} └{}\n", "", labelWidth, rule);

  const std::string first = data::Time::FromUnixNanos(axis.from).FormatRFC3339();
  const std::string last = data::Time::FromUnixNanos(axis.to).FormatRFC3339();
  std::string under = first;
  // The end time is shown if it differs from the start and both fit with a space between: two
  // 20-character times need 41 columns, and at 74 columns 34 spaces push the second to the right
  // edge.
  if (axis.to != axis.from && first.size() + 1 + last.size() <= static_cast<size_t>(columns)) {
    under += std::string(static_cast<size_t>(columns) - first.size() - last.size(), ' ') + last;
  }
  out += fmt::format("{:{}}  {}\n", "", labelWidth, under);
  return out;
}

}  // namespace

std::string PlotFrame(const data::Frame& frame, const PlotOptions& options) {
  // Settled first because chart() walks the value fields by the length of the time column.
  if (auto rows = frame.RowLen(); !rows.ok()) return "(no chart: " + rows.error().message() + ")\n";
  const data::TimeSeriesSchema schema = frame.TimeSeriesSchema();
  // Tested before the series type so that a frame without times gets its own reason.
  if (frame.TypeIndices({data::FieldTypeTime, data::FieldTypeNullableTime}).empty()) {
    return "(no chart: the frame has no time field)\n";
  }
  if (schema.Type != data::TimeSeriesTypeWide) {
    return "(no chart: the frame is not a wide time series)\n";
  }
  const TimeColumn times = timesOf(*frame.Fields[schema.TimeIndex]);
  Axis axis;
  bool any = false;
  // Null times are skipped and the rows need not be sorted. A time counts even where a field has
  // no value, so the charts of a frame line up.
  for (const auto& t : times) {
    if (!t) continue;
    axis.from = any ? std::min(axis.from, *t) : *t;
    axis.to = any ? std::max(axis.to, *t) : *t;
    any = true;
  }
  std::string out;
  for (size_t index : schema.ValueIndices) {
    const data::Field& field = *frame.Fields[index];
    if (!data::IsNumeric(field.Type())) continue;
    if (!out.empty()) out += "\n";
    // Without a single time the axis was never set, so chart() is not called and the field gets
    // its title line alone.
    out += any ? chart(field, times, axis, options) : title(field) + "  (no times)\n";
  }
  return out.empty() ? "(no chart: the frame has no numeric field)\n" : out;
}

int TerminalWidth() {
  winsize size{};
  // Redirected output or a reported width of 0 falls through to COLUMNS, where text that is not a
  // number, or a value outside 1 to 9999, falls through to 80.
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  if (const char* columns = std::getenv("COLUMNS")) {
    if (auto n = core::ParseInt64(columns); n && *n > 0 && *n < 10000) return static_cast<int>(*n);
  }
  return 80;
}

}  // namespace orbiq::pluginhost
