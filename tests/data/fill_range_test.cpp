/*
 * Tests the filling of gaps in a time series: for a time range and an interval, each bucket
 * without a row gets one, and the other fields receive null, the previous value or a fixed number
 * in it. Most tests start from one small frame with gaps at the start, in the middle and at the
 * end, and compare times and values separately. The rest cover the rounding of the range to
 * buckets, unsorted rows, fields that are not numbers, the row limit and the errors. Small helpers
 * keep times as seconds after a common base, so the tables stay readable.
 */
#include "data/fill_range.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// A namespace of its own: the test sources are compiled in batches that share one.
namespace orbiq::data::fill_range_test {
namespace {

using core::Time;
using OptD = std::optional<double>;
using OptS = std::optional<std::string>;
// Converts to any optional, which lets the expected columns be written as plain lists.
constexpr auto null = std::nullopt;

// Seconds after a base that is a multiple of every interval used here.
constexpr int64_t kBase = 1700000000;
// The base is a bucket start itself, so t(120) lies on a 10-second bucket and t(125) inside one.
Time t(int64_t seconds, int64_t nanos = 0) { return Time::FromUnix(kBase + seconds, nanos); }

std::vector<Time> times(std::initializer_list<int64_t> seconds) {
  std::vector<Time> out;
  for (int64_t s : seconds) out.push_back(t(s));
  return out;
}

// Reads a time field of either kind. A nullable one must have no nulls, since the elements are
// dereferenced unchecked.
std::vector<Time> timesOf(const Frame& frame) {
  const Field& f = *frame.Fields[0];
  if (f.Type() == FieldTypeTime) return f.Typed<Time>().Elements();
  std::vector<Time> out;
  for (const auto& v : f.Typed<std::optional<Time>>().Elements()) out.push_back(*v);
  return out;
}

// The dereference unwraps the call's result and leaves the optional, so a null stays a null in the
// list.
std::vector<OptD> values(const Field& f) {
  std::vector<OptD> out;
  for (size_t i = 0; i < f.Len(); ++i) out.push_back(*f.NullableFloatAt(i));
  return out;
}

// Two series with 10-second buckets over [100, 190]: rows at 120, 130, 150 and 160, so that
// buckets are missing at the start (100, 110), in the middle (140) and at the end (170-190).
// Series a is plain, series b nullable with a null of its own at 130.
std::shared_ptr<Frame> twoSeries() {
  auto frame = NewFrame("A", {NewField("time", std::nullopt, times({120, 130, 150, 160})),
                              NewField<double>("value", Labels{{"host", "a"}}, {1, 2, 3, 4}),
                              NewField<OptD>("value", Labels{{"host", "b"}}, {10, null, 30, 40})});
  // The refId, meta and config are set so that the test can see them arrive in the filled frame.
  frame->RefID = "ref";
  frame->Meta = std::make_shared<FrameMeta>();
  frame->Meta->Type = FrameTypeTimeSeriesWide;
  frame->Fields[1]->Config = std::make_shared<FieldConfig>();
  return frame;
}

// Both ends are offsets from the base. The -1 at the end means no row limit.
TimeRangeFill range(int64_t from, int64_t to, FillMissing fill = {FillModeNull, 0},
                    int64_t interval = 10) {
  return TimeRangeFill{t(from), t(to), interval, fill, -1};
}

TEST(FillTimeRangeTest, EveryModeFillsTheStartTheMiddleAndTheEnd) {
  struct Case {
    const char* name;
    FillMissing fill;
    std::vector<OptD> a, b;
    FieldType typeA, typeB;
  };
  // Filling with null or the previous value makes the plain series a nullable, because the buckets
  // at 100 and 110 have nothing before them to carry. With a fixed number there is no new null, so
  // the plain type stays.
  const Case cases[] = {
      {"null",
       {FillModeNull, 0},
       {null, null, 1, 2, null, 3, 4, null, null, null},
       {null, null, 10, null, null, 30, 40, null, null, null},
       FieldTypeNullableFloat64,
       FieldTypeNullableFloat64},
      // The last value that is not null carries over; b's own null at 130 stays.
      {"previous",
       {FillModePrevious, 0},
       {null, null, 1, 2, 2, 3, 4, 4, 4, 4},
       {null, null, 10, null, 10, 30, 40, 40, 40, 40},
       FieldTypeNullableFloat64,
       FieldTypeNullableFloat64},
      {"value",
       {FillModeValue, -1.5},
       {-1.5, -1.5, 1, 2, -1.5, 3, 4, -1.5, -1.5, -1.5},
       {-1.5, -1.5, 10, null, -1.5, 30, 40, -1.5, -1.5, -1.5},
       FieldTypeFloat64,
       FieldTypeNullableFloat64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = twoSeries();
    auto got = FillTimeRange(*in, range(100, 190, c.fill));
    ASSERT_TRUE(got.ok()) << got.error().message();
    const Frame& out = **got;
    EXPECT_EQ(timesOf(out), times({100, 110, 120, 130, 140, 150, 160, 170, 180, 190}));
    EXPECT_EQ(out.Fields[0]->Type(), FieldTypeTime);
    EXPECT_EQ(values(*out.Fields[1]), c.a);
    EXPECT_EQ(values(*out.Fields[2]), c.b);
    EXPECT_EQ(out.Fields[1]->Type(), c.typeA);
    EXPECT_EQ(out.Fields[2]->Type(), c.typeB);
    // What the frame carries over; the input is untouched.
    EXPECT_EQ(out.Name, "A");
    EXPECT_EQ(out.RefID, "ref");
    // Compares pointers: the meta is shared with the input and not copied. The same holds for the
    // config below.
    EXPECT_EQ(out.Meta, in->Meta);
    EXPECT_EQ(out.Fields[0]->Name, "time");
    EXPECT_EQ(out.Fields[2]->Name, "value");
    EXPECT_EQ(out.Fields[2]->Labels, (Labels{{"host", "b"}}));
    EXPECT_EQ(out.Fields[1]->Config, in->Fields[1]->Config);
    EXPECT_EQ(in->Fields[0]->Len(), 4u);
  }
}

TEST(FillTimeRangeTest, RangeEdges) {
  struct Case {
    const char* name;
    Time from, to;
    std::vector<Time> want;
  };
  // Both ends round down to a bucket start, and the bucket holding the end is included: 105 to 185
  // gives 100 up to 180. In the range 121 to 159 the only empty bucket is 140; the rows at 120 and
  // 160 are there because rows are kept. With the end before the start no bucket is added.
  const Case cases[] = {
      {"on bucket starts", t(100), t(190),
       times({100, 110, 120, 130, 140, 150, 160, 170, 180, 190})},
      {"inside buckets", t(105), t(185), times({100, 110, 120, 130, 140, 150, 160, 170, 180})},
      {"a fraction past a start", t(100, 500000000), t(189, 999999999),
       times({100, 110, 120, 130, 140, 150, 160, 170, 180})},
      // Rows outside the range stay.
      {"inside the rows", t(121), t(159), times({120, 130, 140, 150, 160})},
      {"one bucket", t(140), t(149), times({120, 130, 140, 150, 160})},
      {"the end before the start", t(190), t(100), times({120, 130, 150, 160})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row limit is left at its default, which lets all ten rows through.
    auto got = FillTimeRange(*twoSeries(), TimeRangeFill{c.from, c.to, 10, {FillModeNull, 0}});
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(timesOf(**got), c.want);
  }
}

TEST(FillTimeRangeTest, BucketsAreAlignedToTheEpochBeforeItToo) {
  auto frame = NewFrame("", {NewField<Time>("time", std::nullopt, {Time::FromUnix(-20)}),
                             NewField<double>("v", std::nullopt, {1})});
  // The start has to round down and not toward zero: -35 belongs to the bucket at -40, while a
  // plain integer division would give -30. In the same way -1 belongs to the bucket at -10.
  auto got = FillTimeRange(
      *frame, TimeRangeFill{Time::FromUnix(-35), Time::FromUnix(-1), 10, {FillModeNull, 0}});
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(timesOf(**got), (std::vector<Time>{Time::FromUnix(-40), Time::FromUnix(-30),
                                               Time::FromUnix(-20), Time::FromUnix(-10)}));
}

// A row off a bucket's start holds its bucket and keeps its time; unsorted rows come out in
// time order, equal times in their order.
TEST(FillTimeRangeTest, RowsStayAsTheyAre) {
  // Two rows share the time 125 with the values 2 and 3, so that their order after sorting can be
  // seen.
  auto frame = NewFrame("", {NewField("time", std::nullopt, times({200, 125, 50, 125})),
                             NewField<double>("v", std::nullopt, {4, 2, 1, 3})});
  auto got = FillTimeRange(*frame, range(100, 150, {FillModePrevious, 0}));
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(timesOf(**got), times({50, 100, 110, 125, 125, 130, 140, 150, 200}));
  // The row at 50 lies before the range, yet its 1 carries into 100 and 110. The rows at 125 hold
  // the bucket 120, so no row is added there, and the later of them supplies the 3 for 130 to 150.
  EXPECT_EQ(values(*(*got)->Fields[1]), (std::vector<OptD>{1, 1, 1, 2, 3, 3, 3, 3, 4}));
}

// Fields that are not numbers get null under a number; under "previous" every kind carries.
TEST(FillTimeRangeTest, FieldsOfEveryKind) {
  // One row at 110 and a range of 100 to 120 leave one empty bucket on either side. Each block
  // builds its own frame.
  auto make = [] {
    auto frame = NewFrame(
        "", {NewField<std::optional<Time>>("time", std::nullopt, {t(110)}),
             NewField<std::string>("s", std::nullopt, {"x"}),
             NewField<bool>("b", std::nullopt, {true}), NewField<Time>("t2", std::nullopt, {t(1)}),
             NewField<RawJson>("j", std::nullopt, {RawJson{"{}"}}),
             NewField<int64_t>("i", std::nullopt, {7}), NewField<float>("f", std::nullopt, {1.5f}),
             NewField<std::optional<uint8_t>>("u", std::nullopt, {9})});
    return frame;
  };
  {
    SCOPED_TRACE("value");
    auto got = FillTimeRange(*make(), range(100, 120, {FillModeValue, 2.7}));
    ASSERT_TRUE(got.ok()) << got.error().message();
    const Frame& out = **got;
    // The time field keeps its nullable type although the result has no null time.
    EXPECT_EQ(out.Fields[0]->Type(), FieldTypeNullableTime);
    EXPECT_EQ(timesOf(out), times({100, 110, 120}));
    EXPECT_EQ(out.Fields[1]->Typed<OptS>().Elements(), (std::vector<OptS>{null, "x", null}));
    EXPECT_EQ(out.Fields[2]->Typed<std::optional<bool>>().Elements(),
              (std::vector<std::optional<bool>>{null, true, null}));
    EXPECT_EQ(out.Fields[3]->Typed<std::optional<Time>>().Elements(),
              (std::vector<std::optional<Time>>{null, t(1), null}));
    EXPECT_EQ(out.Fields[4]->Typed<std::optional<RawJson>>().Elements(),
              (std::vector<std::optional<RawJson>>{null, RawJson{"{}"}, null}));
    // The number is converted to the field's own type: 2.7 is cut to 2 for integers and becomes a
    // float for the float field. The number fields thus keep their types, while the plain fields
    // above turn nullable.
    EXPECT_EQ(out.Fields[5]->Typed<int64_t>().Elements(), (std::vector<int64_t>{2, 7, 2}));
    EXPECT_EQ(out.Fields[6]->Typed<float>().Elements(), (std::vector<float>{2.7f, 1.5f, 2.7f}));
    EXPECT_EQ(out.Fields[7]->Typed<std::optional<uint8_t>>().Elements(),
              (std::vector<std::optional<uint8_t>>{2, 9, 2}));
  }
  {
    SCOPED_TRACE("previous");
    auto got = FillTimeRange(*make(), range(100, 120, {FillModePrevious, 0}));
    ASSERT_TRUE(got.ok()) << got.error().message();
    const Frame& out = **got;
    // The first bucket has nothing before it, so it is null in every kind of field; the last
    // repeats the row.
    EXPECT_EQ(out.Fields[1]->Typed<OptS>().Elements(), (std::vector<OptS>{null, "x", "x"}));
    EXPECT_EQ(out.Fields[2]->Typed<std::optional<bool>>().Elements(),
              (std::vector<std::optional<bool>>{null, true, true}));
    EXPECT_EQ(out.Fields[4]->Typed<std::optional<RawJson>>().Elements(),
              (std::vector<std::optional<RawJson>>{null, RawJson{"{}"}, RawJson{"{}"}}));
    EXPECT_EQ(out.Fields[5]->Typed<std::optional<int64_t>>().Elements(),
              (std::vector<std::optional<int64_t>>{null, 7, 7}));
  }
}

TEST(FillTimeRangeTest, RowLimit) {
  // The fixture over [100, 190] gives 10 rows.
  struct Case {
    int64_t limit;
    const char* error;
  };
  // A negative limit turns the check off. Zero is a real limit, and a result of exactly the limit
  // still passes.
  const Case cases[] = {
      {-1, nullptr},
      {10, nullptr},
      {9, "can not fill the time range, it gives 10 rows, more than the row limit 9"},
      {0, "can not fill the time range, it gives 10 rows, more than the row limit 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    TimeRangeFill fill = range(100, 190);
    fill.RowLimit = c.limit;
    auto got = FillTimeRange(*twoSeries(), fill);
    if (c.error == nullptr) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ((*got)->Rows(), 10u);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
  // Counted before anything is built: a century of seconds fails at once.
  TimeRangeFill century{
      Time::FromUnix(0), Time::FromUnix(3155760000), 1, {FillModeNull, 0}, 1000000};
  // One bucket per second from 0 to 3155760000, both ends included, makes 3155760001. The four
  // rows of the fixture fall on such seconds and add nothing to the count.
  auto got = FillTimeRange(*twoSeries(), century);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(),
            "can not fill the time range, it gives 3155760001 rows, more than the row limit "
            "1000000");
}

TEST(FillTimeRangeTest, Errors) {
  struct Case {
    const char* name;
    std::shared_ptr<Frame> frame;
    int64_t interval;
    const char* error;
  };
  // A null time can not be placed in a bucket, and an interval below one second can not divide the
  // range, so both are refused.
  const Case cases[] = {
      {"no time field", NewFrame("", {NewField<double>("v", std::nullopt, {1})}), 10,
       "can not fill the time range, the frame has no time field"},
      {"null time",
       NewFrame("", {NewField<std::optional<Time>>("time", std::nullopt, {t(0), null})}), 10,
       "can not fill the time range, the time field has null values"},
      {"interval 0", twoSeries(), 0,
       "can not fill the time range, the interval must be at least 1 second"},
      {"negative interval", twoSeries(), -10,
       "can not fill the time range, the interval must be at least 1 second"},
      {"fields of different lengths",
       NewFrame("", {NewField("time", std::nullopt, times({0, 10})),
                     NewField<double>("v", std::nullopt, {1})}),
       10, "frame has different field lengths, field 0 is len 2 but field 1 is len 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The range is the same for each case, so the frame or the interval alone causes the error.
    auto got = FillTimeRange(*c.frame, range(0, 100, {FillModeNull, 0}, c.interval));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.error);
  }
}

}  // namespace
}  // namespace orbiq::data::fill_range_test
