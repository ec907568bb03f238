// Shaping a time-series result: "time" read as time, widened, and its range filled, in that
// order, with the fill modes a query and its bucket macro name.
#include "sqlengine/time_series_shaping.h"

#include <gtest/gtest.h>

#include "data/field.h"
#include "data/frame_meta.h"
#include "support/time_series_cases.h"

namespace orbiq::sqlengine {
namespace {

using namespace testing;
using OptS = std::optional<std::string>;

const std::shared_ptr<const core::TimeZone>& Berlin() {
  static const auto zone = *core::TimeZone::Load("Europe/Berlin");
  return zone;
}

// The bucketed readings as the SQLite driver hands them over: every value as text or a number,
// the buckets as walls of Berlin.
std::shared_ptr<data::Frame> bucketedAsText() {
  return data::NewFrame("A", {data::NewField<OptS>("time", std::nullopt,
                                                   {"2024-01-15 11:00:00", "2024-01-15 11:01:00",
                                                    "2024-01-15 11:02:00", "2024-01-15 11:03:00",
                                                    "2024-01-15 11:04:00"}),
                              data::NewField<OptS>("host", std::nullopt, {"b", "a", "a", "b", "a"}),
                              data::NewField<OptD>("cpu", std::nullopt, {1, 5, 7, 3, 6})});
}

TimeSeriesShaping shapingOf(std::optional<RangeFill> fill,
                            std::shared_ptr<const data::FillMissing> queryFill = nullptr) {
  TimeSeriesShaping s;
  s.Zone = Berlin();
  s.Fill = fill;
  s.FillMode = GapFillMode(
      queryFill, fill,
      std::make_shared<const data::FillMissing>(data::FillMissing{data::FillModeNull, 0}));
  s.TimeRange = kMinutes;
  return s;
}

RangeFill minutely(const char* fill) { return RangeFill{60, *ParseFill(fill)}; }

TEST(TimeSeriesShapingTest, EveryBucketOfTheRangeForEverySeriesInEachMode) {
  for (const FillCase& c : kFillCases) {
    auto shaped = ShapeTimeSeries(bucketedAsText(), shapingOf(minutely(c.fill)));
    ASSERT_TRUE(shaped.ok()) << shaped.error().message();
    ExpectFilledSeries(**shaped, c);
    EXPECT_TRUE((*shaped)->Meta->Notices.empty());
  }
}

// The query's fillMode fills between the rows there are; the macro's mode the buckets without
// rows. Without a fill the frame is only read and widened.
TEST(TimeSeriesShapingTest, TheQuerysFillModeKeepsTheGapsBetweenRows) {
  auto minusOne =
      std::make_shared<const data::FillMissing>(data::FillMissing{data::FillModeValue, -1});
  auto shaped = ShapeTimeSeries(bucketedAsText(), shapingOf(minutely("NULL"), minusOne));
  ASSERT_TRUE(shaped.ok()) << shaped.error().message();
  ExpectFilledSeries(
      **shaped,
      FillCase{"NULL, fillMode -1", {null, -1, 5, 7, -1, 6, null}, {null, 1, -1, -1, 3, -1, null}});

  auto unfilled = ShapeTimeSeries(bucketedAsText(), shapingOf(std::nullopt));
  ASSERT_TRUE(unfilled.ok()) << unfilled.error().message();
  const std::vector<core::Time> buckets = MinuteBuckets();
  EXPECT_EQ(Times(**unfilled), std::vector<core::Time>(buckets.begin() + 1, buckets.end() - 1));
  EXPECT_EQ(Values(**unfilled, 1), (std::vector<OptD>{null, 5, 7, null, 6}));
}

// Epoch seconds and milliseconds in a frame that is wide already (no text field).
TEST(TimeSeriesShapingTest, EpochNumbersOfAWideFrame) {
  for (double scale : {1.0, 1000.0}) {
    SCOPED_TRACE(scale);
    const double minute = 1705312800 + 60;  // 10:01 UTC
    auto frame = data::NewFrame(
        "A", {data::NewField<OptD>("Time", std::nullopt, {minute * scale, (minute + 120) * scale}),
              data::NewField<OptD>("cpu", std::nullopt, {5, 6})});
    auto shaped = ShapeTimeSeries(frame, shapingOf(minutely("previous")));
    ASSERT_TRUE(shaped.ok()) << shaped.error().message();
    EXPECT_EQ(Times(**shaped), MinuteBuckets());
    EXPECT_EQ(Values(**shaped, 1), (std::vector<OptD>{null, null, 5, 5, 6, 6, 6}));
  }
}

// A "time" that is no time stays as it is, with the conversion's notice, and nothing is filled.
TEST(TimeSeriesShapingTest, ATimeColumnThatIsNoTimeIsNeitherWidenedNorFilled) {
  auto frame = data::NewFrame(
      "A", {data::NewField<OptS>("time", std::nullopt, {"2024-01-15 11:00:00", "soon"}),
            data::NewField<OptS>("host", std::nullopt, {"a", "b"}),
            data::NewField<OptD>("cpu", std::nullopt, {1, 2})});
  auto shaped = ShapeTimeSeries(frame, shapingOf(minutely("0")));
  ASSERT_TRUE(shaped.ok()) << shaped.error().message();
  const data::Frame& f = **shaped;
  EXPECT_EQ(f.Fields.size(), 3u);
  EXPECT_EQ(f.Fields[0]->Type(), data::FieldTypeNullableString);
  EXPECT_EQ(*f.RowLen(), 2u);
  ASSERT_TRUE(f.Meta);
  ASSERT_EQ(f.Meta->Notices.size(), 1u);
  EXPECT_EQ(f.Meta->Notices[0].Severity, data::NoticeSeverityWarning);
  EXPECT_EQ(f.Meta->Notices[0].Text,
            "column \"time\" was not read as time: the value \"soon\" is neither a date and time "
            "nor Unix epoch seconds or milliseconds");
}

TEST(TimeSeriesShapingTest, AFillBeyondTheRowLimitFails) {
  TimeSeriesShaping atLimit = shapingOf(minutely("0"));
  atLimit.RowLimit = 7;
  EXPECT_TRUE(ShapeTimeSeries(bucketedAsText(), atLimit).ok());
  TimeSeriesShaping below = atLimit;
  below.RowLimit = 6;
  auto failed = ShapeTimeSeries(bucketedAsText(), below);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(),
            "can not fill the time range, it gives 7 rows, more than the row limit 6");

  // Without a row limit a fill is still bounded: two years of minutes fail at once.
  TimeSeriesShaping unlimited = atLimit;
  unlimited.RowLimit = -1;
  unlimited.TimeRange.To =
      core::Time::FromUnix(unlimited.TimeRange.From.UnixSeconds() + 730 * 86400);
  failed = ShapeTimeSeries(bucketedAsText(), unlimited);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(),
            "can not fill the time range, it inserts 1051196 rows, more than 1000000");
}

}  // namespace
}  // namespace orbiq::sqlengine
