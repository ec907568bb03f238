/*
 * Tests terminal charts at two levels: a canvas that packs dots into braille characters, and
 * PlotFrame, which scales the numeric fields of a frame over its time field and adds heading,
 * labels and axes. A cell is two dots wide and four high, with x growing to the right and y
 * downwards. Whole strings are compared, so a change in rounding or spacing shows up here. A frame
 * that cannot be drawn gives a line of text instead of an error.
 */
#include "plot.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "braille_canvas.h"
#include "data/field.h"

namespace orbiq::pluginhost {
namespace {

// Fixed in UTC, so the axis labels do not depend on the time zone of the machine.
data::Time minute(int m) { return data::Time::FromUTC(2024, 1, 1, 0, m, 0); }

TEST(BrailleCanvas, DotsLandInTheirCellsAndEmptyCellsAreSpaces) {
  BrailleCanvas canvas(3, 1);
  canvas.Set(0, 0);  // dot 1
  canvas.Set(1, 3);  // dot 8
  canvas.Set(5, 3);  // last cell, dot 8
  canvas.Set(6, 0);  // outside: ignored
  canvas.Set(-1, 2);
  // Braille characters start at U+2800 and add one bit for each dot: dot 1 is 0x01 and dot 8 is
  // 0x80, hence U+2881. The untouched middle cell must be a plain space, not U+2800.
  EXPECT_EQ(canvas.Row(0), "\u2881 \u2880");
  EXPECT_EQ(canvas.Row(1), "");
}

TEST(BrailleCanvas, LineCoversEveryDotBetweenItsEnds) {
  BrailleCanvas canvas(2, 1);
  canvas.Line(0, 3, 3, 0);  // bottom left to top right, one dot per column
  EXPECT_EQ(canvas.Row(0), "\u2860\u280a");
}

// A series with a gap (the null at minute 2) beside a flat one, over a shared time axis.
TEST(PlotFrame, DrawsEachNumericFieldWithItsRangeAndLeavesGapsBlank) {
  data::Frame frame(
      "wide", {
                  data::NewField("time", std::nullopt,
                                 std::vector<data::Time>{minute(0), minute(1), minute(2), minute(3),
                                                         minute(4)}),
                  data::NewField("cpu", data::Labels{{"host", "a"}},
                                 std::vector<std::optional<double>>{1, 2, std::nullopt, 4, 3}),
                  data::NewField("flat", std::nullopt, std::vector<int64_t>{5, 5, 5, 5, 5}),
              });
  // Minutes 0 to 4 fall on dot columns 0, 23, 47, 70 and 93 of 94; the values 1, 2, 4, 3 on
  // dot rows 11, 7, 0 and 4 of 12. Nothing is drawn between minutes 1 and 3.
  const std::string expected = R"(cpu{host=a}  min 1  max 4
4 ┤                                   ⠉⠑⠒⠒⠢⠤⠤⢄⣀⣀⡀
  │          ⢀⣀                                 ⠈⠉
1 ┤⣀⡠⠤⠤⠔⠒⠒⠊⠉⠉⠁
  └───────────────────────────────────────────────
   2024-01-01T00:00:00Z       2024-01-01T00:04:00Z

flat  min 5  max 5
  │
5 ┤⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒⠒
  │
  └───────────────────────────────────────────────
   2024-01-01T00:00:00Z       2024-01-01T00:04:00Z
)";
  // Of the 50 columns, label, space and axis take three. That leaves 47 cells by 3 rows, or 94 by
  // 12 dots. The flat field has no span to scale by, so its line sits in the middle row.
  EXPECT_EQ(PlotFrame(frame, {50, 3}), expected);
}

TEST(PlotFrame, SaysWhyAFrameHasNoChart) {
  auto times = [] {
    return data::NewField("time", std::nullopt, std::vector<data::Time>{minute(0)});
  };
  // The text field in the second row makes the frame long, so it is refused although v is numeric.
  // A field of nulls still counts as numeric and keeps its heading.
  const struct {
    const char* name;
    data::Frame frame;
    std::string expected;
  } cases[] = {
      {"no time field",
       data::Frame("", {data::NewField("v", std::nullopt, std::vector<double>{1})}),
       "(no chart: the frame has no time field)\n"},
      {"long series",
       data::Frame("",
                   {times(), data::NewField("host", std::nullopt, std::vector<std::string>{"a"}),
                    data::NewField("v", std::nullopt, std::vector<double>{1})}),
       "(no chart: the frame is not a wide time series)\n"},
      {"time values only", data::Frame("", {times(), times()}),
       "(no chart: the frame has no numeric field)\n"},
      {"only nulls",
       data::Frame("", {times(), data::NewField("v", std::nullopt,
                                                std::vector<std::optional<double>>{std::nullopt})}),
       "v  (no values)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlotFrame(c.frame, {}), c.expected);
  }
}

}  // namespace
}  // namespace orbiq::pluginhost
