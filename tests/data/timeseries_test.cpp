/*
 * Checks how frames are converted from the long layout, where text or bool factor columns tell
 * series apart, to the wide layout, where each series has its own labelled column. The tests build
 * small frames in memory, pass them through schema detection, LongToWide, the fill and number
 * helpers or the wide field sort, and compare columns, types and error texts. Results are read by
 * position, so the indices rest on the sort order: time first, then value name, then labels.
 * longFrame builds a new frame on each call, which matters because the conversion can write to its
 * input's metadata.
 */
#include "data/timeseries.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/error.h"

namespace orbiq::data {
namespace {

using OptD = std::optional<double>;
using OptS = std::optional<std::string>;

// Offsets from one fixed instant, so the cases can state order and equality with small numbers and
// do not depend on the clock.
Time t(int seconds) { return Time::FromUnix(1700000000 + seconds); }

// (time, host: text, value: float64) with rows (t1,a,1), (t1,b,2), (t2,a,3).
std::shared_ptr<Frame> longFrame() {
  // Host b has no row at t(2). That is the one gap the fill modes have to fill; host a is
  // complete.
  auto f = NewFrame("q", {NewField<Time>("time", std::nullopt, {t(1), t(1), t(2)}),
                          NewField<std::string>("host", std::nullopt, {"a", "b", "a"}),
                          NewField<double>("value", std::nullopt, {1, 2, 3})});
  // Set so that the conversion test can show that the wide frame does not take it over, while the
  // name "q" is kept.
  f->RefID = "A";
  return f;
}

// The values of a field as optionals (plain values are made present).
std::vector<OptD> values(const Field& f) {
  std::vector<OptD> out;
  // The dereference takes for granted that the field can be read as numbers, so pass numeric
  // fields here.
  for (size_t i = 0; i < f.Len(); ++i) out.push_back(*f.NullableFloatAt(i));
  return out;
}

// A time index of 0 is expected both when time is the first field and when there is no time field
// at all, so a caller has to look at the type before using the index.
TEST(TimeSeriesTest, Schema) {
  struct Case {
    const char* name;
    std::shared_ptr<Frame> frame;
    TimeSeriesType type;
    size_t timeIndex;
    std::vector<size_t> values, factors;
  };
  std::vector<Case> cases;
  cases.push_back({"no fields", NewFrame(""), TimeSeriesTypeNot, 0, {}, {}});
  cases.push_back({"no time",
                   NewFrame("", {NewField<double>("v", std::nullopt, {1})}),
                   TimeSeriesTypeNot,
                   0,
                   {},
                   {}});
  // Factors are reported even when the frame is no time series: the text field is listed at index
  // 1, but with no value field the type stays "not".
  cases.push_back({"time and text only",
                   NewFrame("", {NewField<Time>("t", std::nullopt, {t(0)}),
                                 NewField<std::string>("s", std::nullopt, {"x"})}),
                   TimeSeriesTypeNot,
                   0,
                   {},
                   {1}});
  // The first time field becomes the index, here field 1, and it may be nullable. A second time
  // field and a raw JSON field count as values, which gives {0, 2, 3}; with no text or bool field
  // there are no factors, and so the frame is wide.
  cases.push_back({"wide",
                   NewFrame("", {NewField<double>("v", std::nullopt, {1}),
                                 NewField<std::optional<Time>>("t", std::nullopt, {t(0)}),
                                 NewField<Time>("t2", std::nullopt, {t(0)}),
                                 NewField<RawJson>("j", std::nullopt, {RawJson{"1"}})}),
                   TimeSeriesTypeWide,
                   1,
                   {0, 2, 3},
                   {}});
  // Nullable text and nullable bool are both factors, so fields 1 and 3 identify the series and
  // the int64 field is the one value. A single factor would be enough to make the frame long.
  cases.push_back({"long",
                   NewFrame("", {NewField<Time>("t", std::nullopt, {t(0)}),
                                 NewField<OptS>("s", std::nullopt, {"x"}),
                                 NewField<int64_t>("v", std::nullopt, {1}),
                                 NewField<std::optional<bool>>("b", std::nullopt, {true})}),
                   TimeSeriesTypeLong,
                   0,
                   {2},
                   {1, 3}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TimeSeriesSchema s = c.frame->TimeSeriesSchema();
    EXPECT_EQ(s.Type, c.type);
    EXPECT_EQ(s.TimeIndex, c.timeIndex);
    EXPECT_EQ(s.ValueIndices, c.values);
    EXPECT_EQ(s.FactorIndices, c.factors);
  }
  // Index 3 is the "wide" case above, whose first time field is an optional. Adding a case before
  // it would shift this index.
  EXPECT_TRUE(GetTimeSeriesSchema(*cases[3].frame).TimeIsNullable);
  EXPECT_EQ(String(TimeSeriesTypeLong), "long");
  EXPECT_EQ(String(TimeSeriesTypeWide), "wide");
  // A number outside the enum falls back to the text for "not".
  EXPECT_EQ(String(static_cast<TimeSeriesType>(9)), "not");
}

// Runs the same frame through each way to fill a gap. Column b has the value 2 at t(1) and nothing
// at t(2), so its second element shows what the mode puts there.
TEST(TimeSeriesTest, LongToWideFillModes) {
  struct Case {
    const char* name;
    std::optional<FillMissing> fill;
    std::vector<OptD> b;
    FieldType type;
  };
  // The null and previous modes make the value columns nullable, since previous may find nothing
  // to carry forward. A fixed value, or no fill at all, keeps the plain type, and with no fill the
  // gap holds the zero value.
  const Case cases[] = {
      {"null", FillMissing{FillModeNull, 0}, {2, std::nullopt}, FieldTypeNullableFloat64},
      {"previous", FillMissing{FillModePrevious, 0}, {2, 2}, FieldTypeNullableFloat64},
      {"value", FillMissing{FillModeValue, 0}, {2, 0}, FieldTypeFloat64},
      {"none", std::nullopt, {2, 0}, FieldTypeFloat64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = longFrame();
    auto wide = LongToWide(*in, c.fill);
    ASSERT_TRUE(wide.ok()) << wide.error().message();
    const Frame& w = **wide;
    EXPECT_EQ(w.Name, "q");
    EXPECT_EQ(w.RefID, "");
    ASSERT_EQ(w.Fields.size(), 3u);
    EXPECT_EQ(w.Fields[0]->Name, "time");
    EXPECT_EQ(w.Fields[0]->Type(), FieldTypeTime);
    EXPECT_FALSE(w.Fields[0]->Labels.has_value());
    // Three long rows become two wide rows, because the two rows at t(1) share one time.
    EXPECT_EQ(w.Fields[0]->Typed<Time>().Elements(), (std::vector<Time>{t(1), t(2)}));
    EXPECT_EQ(w.Fields[1]->Name, "value");
    EXPECT_EQ(w.Fields[1]->Labels->String(), "host=a");
    EXPECT_EQ(values(*w.Fields[1]), (std::vector<OptD>{1, 3}));
    EXPECT_EQ(w.Fields[2]->Labels->String(), "host=b");
    EXPECT_EQ(values(*w.Fields[2]), c.b);
    // Host a has no gap, yet its type changes with the mode too: the type follows from the fill
    // setting and not from whether a null turned up.
    EXPECT_EQ(w.Fields[1]->Type(), c.type);
    EXPECT_EQ(w.Fields[2]->Type(), c.type);
    // longFrame attaches no metadata itself, so this also covers an input without any: the result
    // still has to carry the wide type.
    ASSERT_NE(w.Meta, nullptr);
    EXPECT_EQ(w.Meta->Type, FrameTypeTimeSeriesWide);
  }
}

// Covers a gap before the first known value of a series, where there is nothing earlier to repeat.
// The previous mode then gives null, while the value and no fill modes give -1.5 and 0 as for any
// other gap.
TEST(TimeSeriesTest, SeriesFirstSeenLater) {
  // b appears only at the second time; a at both.
  struct Case {
    const char* name;
    std::optional<FillMissing> fill;
    std::vector<OptD> b;
  };
  const Case cases[] = {
      {"null", FillMissing{FillModeNull, 0}, {std::nullopt, 5}},
      {"previous", FillMissing{FillModePrevious, 0}, {std::nullopt, 5}},
      {"value", FillMissing{FillModeValue, -1.5}, {-1.5, 5}},
      {"none", std::nullopt, {0, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = NewFrame("", {NewField<Time>("time", std::nullopt, {t(1), t(2), t(2), t(3)}),
                            NewField<std::string>("host", std::nullopt, {"a", "a", "b", "a"}),
                            NewField<double>("value", std::nullopt, {1, 2, 5, 4})});
    in->Fields[2]->Name = "v";
    auto wide = LongToWide(*in, c.fill);
    ASSERT_TRUE(wide.ok()) << wide.error().message();
    const Frame& w = **wide;
    ASSERT_EQ(w.Fields.size(), 3u);
    ASSERT_EQ(*w.RowLen(), 3u);
    // Both value columns are named "v", so the labels decide their order and host=b is the last of
    // the three fields.
    std::vector<OptD> b = values(*w.Fields[2]);
    // The third row of b is filled like any gap after a known value.
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0], c.b[0]);
    EXPECT_EQ(b[1], c.b[1]);
    // b is 5 at t(2) and has no row at t(3). Previous therefore repeats 5, value gives -1.5, null
    // gives a null, and no fill gives the zero of a plain double.
    OptD third = !c.fill                            ? OptD(0)
                 : c.fill->Mode == FillModePrevious ? OptD(5)
                 : c.fill->Mode == FillModeValue    ? OptD(-1.5)
                                                    : std::nullopt;
    EXPECT_EQ(b[2], third);
  }
}

// Uses nullable fields throughout: the time becomes plain, the bool turns into a label, and the
// value column stays nullable even with no fill setting.
TEST(TimeSeriesTest, LongToWideKeepsMetaRecordAndNullableLongTypes) {
  auto in = NewFrame("", {NewField<std::optional<Time>>("ts", std::nullopt, {t(1), t(2)}),
                          NewField<std::optional<bool>>("up", std::nullopt, {true, std::nullopt}),
                          NewField<std::optional<int32_t>>("n", std::nullopt, {std::nullopt, 7})});
  in->SetMeta(FrameMeta{.ExecutedQueryString = "SELECT 1"});
  in->AppendNotices({Notice{.Text = "kept"}});
  auto wide = LongToWide(*in, nullptr);
  ASSERT_TRUE(wide.ok()) << wide.error().message();
  const Frame& w = **wide;
  EXPECT_EQ(w.Meta, in->Meta);  // the same record
  // The frames share one record, so setting the type on the wide frame shows in the long input as
  // well. A caller that still needs the input's old type has to copy it before converting.
  EXPECT_EQ(in->Meta->Type, FrameTypeTimeSeriesWide);
  EXPECT_EQ(w.Meta->Notices.size(), 1u);
  ASSERT_EQ(w.Fields.size(), 3u);
  EXPECT_EQ(w.Fields[0]->Type(), FieldTypeTime);  // plain even for a nullable long time
  EXPECT_EQ(w.Fields[0]->Name, "ts");
  // Null bool counts as "false": series up=false holds row 2, up=true row 1.
  EXPECT_EQ(w.Fields[1]->Labels->String(), "up=false");
  EXPECT_EQ(w.Fields[1]->Type(), FieldTypeNullableInt32);
  // This null is a gap: up=false has no row at t(1), and the zero value of a nullable column is
  // null rather than 0.
  EXPECT_EQ(w.Fields[1]->At(0), Value(std::optional<int32_t>()));
  EXPECT_EQ(w.Fields[1]->At(1), Value(std::optional<int32_t>(7)));
  EXPECT_EQ(w.Fields[2]->Labels->String(), "up=true");
  // This null comes from the long row itself, where n is null at t(1), so here it is data and not
  // a gap.
  EXPECT_EQ(w.Fields[2]->At(0), Value(std::optional<int32_t>()));
}

// A label is plain text and cannot hold a null, so a null host and an empty host both become
// "host=". The two rows lie at different times and fill one column without overwriting each other.
TEST(TimeSeriesTest, NullAndEmptyTextShareASeries) {
  auto in = NewFrame("", {NewField<Time>("time", std::nullopt, {t(1), t(2)}),
                          NewField<OptS>("host", std::nullopt, {std::nullopt, ""}),
                          NewField<double>("v", std::nullopt, {1, 2})});
  auto wide = LongToWide(*in, nullptr);
  ASSERT_TRUE(wide.ok());
  ASSERT_EQ((*wide)->Fields.size(), 2u);
  EXPECT_EQ((*wide)->Fields[1]->Labels->String(), "host=");
  EXPECT_EQ(values(*(*wide)->Fields[1]), (std::vector<OptD>{1, 2}));
}

TEST(TimeSeriesTest, EqualTimesAndRepeatedKeysOverwrite) {
  // All three rows have the same series key. In(3600) changes the zone of the third time but not
  // its instant, so a comparison by wall clock would wrongly start a second row.
  auto in = NewFrame("", {NewField<Time>("time", std::nullopt, {t(1), t(1), t(1).In(3600)}),
                          NewField<std::string>("host", std::nullopt, {"a", "a", "a"}),
                          NewField<double>("v", std::nullopt, {1, 2, 3})});
  auto wide = LongToWide(*in, nullptr);
  ASSERT_TRUE(wide.ok());
  // Same instant in another zone is the same wide row; the last value wins.
  EXPECT_EQ(*(*wide)->RowLen(), 1u);
  EXPECT_EQ(values(*(*wide)->Fields[1]), (std::vector<OptD>{3}));
}

// The factor columns dc and host are not next to each other and a value column stands between
// them, so the result must not depend on where fields lie. Two values times four label sets, plus
// time, give nine fields.
TEST(TimeSeriesTest, MultipleFactorsAndValuesAreSorted) {
  auto in =
      NewFrame("", {NewField<Time>("time", std::nullopt, {t(1), t(1), t(1), t(1)}),
                    NewField<std::string>("dc", std::nullopt, {"west", "east", "west", "east"}),
                    NewField<double>("value", std::nullopt, {1, 2, 3, 4}),
                    NewField<std::string>("host", std::nullopt, {"b", "b", "a", "a"}),
                    NewField<int64_t>("count", std::nullopt, {10, 20, 30, 40})});
  auto wide = LongToWide(*in, nullptr);
  ASSERT_TRUE(wide.ok());
  std::vector<std::string> order;
  for (const auto& f : (*wide)->Fields) {
    order.push_back(f->Name + "{" + (f->Labels ? f->Labels->String() : "") + "}");
  }
  // By value name, then dc, then host.
  EXPECT_EQ(order,
            (std::vector<std::string>{"time{}", "count{dc=east, host=a}", "count{dc=east, host=b}",
                                      "count{dc=west, host=a}", "count{dc=west, host=b}",
                                      "value{dc=east, host=a}", "value{dc=east, host=b}",
                                      "value{dc=west, host=a}", "value{dc=west, host=b}"}));
  // count{dc=east, host=a} comes from the fourth long row, hence 40. Field 8, value{dc=west,
  // host=b}, comes from the first row, hence 1. Together they show that the data moved along with
  // the sorted labels.
  EXPECT_EQ((*wide)->Fields[1]->At(0), Value(int64_t{40}));
  EXPECT_EQ((*wide)->Fields[8]->At(0), Value(1.0));
}

// Each case is rejected with a message that is compared in full, so a change of wording in the
// conversion has to be repeated here.
TEST(TimeSeriesTest, LongToWideErrors) {
  struct Case {
    const char* name;
    std::shared_ptr<Frame> frame;
    std::string error;
  };
  std::vector<Case> cases;
  cases.push_back({"wide input",
                   NewFrame("", {NewField<Time>("t", std::nullopt, {t(1)}),
                                 NewField<double>("v", std::nullopt, {1})}),
                   "can not convert to wide series, expected long format series input but got "
                   "wide series"});
  cases.push_back({"no time", NewFrame("", {NewField<double>("v", std::nullopt, {1})}),
                   "can not convert to wide series, expected long format series input but got "
                   "not series"});
  cases.push_back({"no rows",
                   NewFrame("", {NewField<Time>("t", std::nullopt, {}),
                                 NewField<std::string>("s", std::nullopt, {}),
                                 NewField<double>("v", std::nullopt, {})}),
                   "can not convert to wide series, input fields have no rows"});
  // The check reports both lengths and the indices of the fields that disagree, which points
  // straight at the column that was built wrongly.
  cases.push_back({"uneven",
                   NewFrame("", {NewField<Time>("t", std::nullopt, {t(1)}),
                                 NewField<std::string>("s", std::nullopt, {"a", "b"}),
                                 NewField<double>("v", std::nullopt, {1})}),
                   "frame has different field lengths, field 0 is len 1 but field 1 is len 2"});
  // The two equal times at the start are allowed; the step from t(2) back to t(1) is what fails.
  cases.push_back({"descending",
                   NewFrame("", {NewField<Time>("t", std::nullopt, {t(2), t(2), t(1)}),
                                 NewField<std::string>("s", std::nullopt, {"a", "b", "a"}),
                                 NewField<double>("v", std::nullopt, {1, 2, 3})}),
                   "long series must be sorted ascending by time to be converted"});
  // Nulls are tried in the first row and in a later one, since a check that compares each time
  // with the one before could treat the first row differently.
  cases.push_back({"null first time",
                   NewFrame("", {NewField<std::optional<Time>>("t", std::nullopt, {std::nullopt}),
                                 NewField<std::string>("s", std::nullopt, {"a"}),
                                 NewField<double>("v", std::nullopt, {1})}),
                   "can not convert to wide series, input has null time values"});
  cases.push_back(
      {"null later time",
       NewFrame("", {NewField<std::optional<Time>>("t", std::nullopt, {t(1), std::nullopt}),
                     NewField<std::string>("s", std::nullopt, {"a", "a"}),
                     NewField<double>("v", std::nullopt, {1, 2})}),
       "can not convert to wide series, input has null time values"});
  // Both factors would become the label "host", and a label set can hold a name once. The message
  // lists the pairs with their text forms, so the bool appears as "true".
  cases.push_back({"duplicate factor names",
                   NewFrame("", {NewField<Time>("t", std::nullopt, {t(1)}),
                                 NewField<std::string>("host", std::nullopt, {"a"}),
                                 NewField<bool>("host", std::nullopt, {true}),
                                 NewField<double>("v", std::nullopt, {1})}),
                   "duplicate key 'host' in lables: [[host a] [host true]]"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto wide = LongToWide(*c.frame, FillMissing{FillModeNull, 0});
    ASSERT_FALSE(wide.ok());
    EXPECT_EQ(wide.error().message(), c.error);
  }
}

// The result is either a typed element that fits the field or the untyped null, and the
// comparisons tell the two apart. The index names the row whose value the previous mode repeats.
TEST(TimeSeriesTest, GetMissing) {
  auto f = NewField<std::optional<double>>("v", std::nullopt, {4.5, std::nullopt});
  FillMissing prev{FillModePrevious, 0}, null{FillModeNull, 0}, value{FillModeValue, 2.5};
  EXPECT_EQ(GetMissing(nullptr, *f, 0).error().message(), "fill missing is disabled");
  EXPECT_EQ(*GetMissing(&prev, *f, 0), Value(OptD(4.5)));
  // Row 1 exists but holds a null, so the null handed on is typed. Index -1 in the next check
  // means there is no earlier row, and that gives the untyped null.
  EXPECT_EQ(*GetMissing(&prev, *f, 1), Value(OptD()));
  EXPECT_EQ(*GetMissing(&prev, *f, -1), Value(Null{}));
  EXPECT_EQ(*GetMissing(&null, *f, 0), Value(Null{}));
  // The fill number is a plain double and is turned into the field's own type, here an optional.
  // That step fails for a text field, as the last check shows.
  EXPECT_EQ(*GetMissing(&value, *f, 0), Value(OptD(2.5)));
  auto s = NewField<std::string>("s", std::nullopt, {"x"});
  EXPECT_EQ(GetMissing(&value, *s, 0).error().message(), "no numeric value");
}

TEST(TimeSeriesTest, Float64ToType) {
  struct Case {
    FieldType t;
    double in;
    Value want;
  };
  // Fractions are cut towards zero, so -2.9 gives -2 and 7.7 gives 7. Numbers out of range stop at
  // the nearest limit: 4294967296 is one more than a uint32 can hold and gives 4294967295, and -5
  // gives 0 when unsigned. NaN gives 0 for an int64.
  const Case cases[] = {
      {FieldTypeInt8, -2.9, Value(int8_t{-2})},
      {FieldTypeNullableInt8, 300, Value(std::optional<int8_t>(127))},  // saturates
      {FieldTypeInt16, 2.9, Value(int16_t{2})},
      {FieldTypeInt32, -1e12, Value(std::numeric_limits<int32_t>::min())},
      {FieldTypeNullableInt64, 1e300, Value(std::optional<int64_t>(INT64_MAX))},
      {FieldTypeInt64, std::nan(""), Value(int64_t{0})},
      {FieldTypeUint8, -5, Value(uint8_t{0})},
      {FieldTypeNullableUint16, 7.7, Value(std::optional<uint16_t>(7))},
      {FieldTypeUint32, 4294967296.0, Value(uint32_t{4294967295u})},
      {FieldTypeUint64, 1e20, Value(UINT64_MAX)},
      {FieldTypeFloat32, 0.1, Value(0.1f)},
      {FieldTypeNullableFloat32, 1.5, Value(std::optional<float>(1.5f))},
      {FieldTypeFloat64, 0.1, Value(0.1)},
      {FieldTypeNullableFloat64, -0.5, Value(OptD(-0.5))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(String(c.t));
    auto got = float64ToType(c.t, c.in);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.want);
  }
  // Types without a numeric form give an error instead of a zero. Enum is among them although its
  // items are index numbers.
  for (FieldType t : {FieldTypeString, FieldTypeNullableBool, FieldTypeTime, FieldTypeJSON,
                      FieldTypeEnum, FieldTypeUnknown}) {
    EXPECT_EQ(float64ToType(t, 1).error().message(), "no numeric value");
  }
}

TEST(TimeSeriesTest, SortWideFrameFields) {
  // Time starts at index 1 and has to move to the front. The rest is ordered by name before
  // labels, so "cpu" comes ahead of both "value" fields, and these are then ordered by host.
  auto frame = NewFrame("", {NewField<double>("value", Labels{{"host", "b"}}, {1}),
                             NewField<Time>("time", std::nullopt, {t(0)}),
                             NewField<double>("cpu", Labels{{"host", "a"}}, {2}),
                             NewField<double>("value", Labels{{"host", "a"}}, {3})});
  // The function returns an error that tests as false on success, so ASSERT_FALSE here means that
  // the sort worked.
  ASSERT_FALSE(SortWideFrameFields(*frame, {"host"}));
  std::vector<std::string> order;
  for (const auto& f : frame->Fields)
    order.push_back(f->Name + " " + (f->Labels ? f->Labels->String() : ""));
  EXPECT_EQ(order,
            (std::vector<std::string>{"time ", "cpu host=a", "value host=a", "value host=b"}));

  // Without keys: unlabelled before labelled, then labels by their text form; a missing key
  // label counts as the empty text.
  auto noKeys = NewFrame(
      "", {NewField<Time>("time", std::nullopt, {t(0)}),
           NewField<double>("v", Labels{{"a", "2"}}, {1}), NewField<double>("v", std::nullopt, {2}),
           NewField<double>("v", Labels{{"a", "1"}, {"b", "9"}}, {3})});
  // The three fields share the name "v", so their labels alone decide: none, then "a=1, b=9", then
  // "a=2". The data 1, 2, 3 therefore comes out as 2, 3, 1.
  ASSERT_FALSE(SortWideFrameFields(*noKeys));
  EXPECT_EQ(noKeys->Fields[1]->At(0), Value(2.0));
  EXPECT_EQ(noKeys->Fields[2]->At(0), Value(3.0));
  EXPECT_EQ(noKeys->Fields[3]->At(0), Value(1.0));

  auto missingKey = NewFrame("", {NewField<Time>("time", std::nullopt, {t(0)}),
                                  NewField<double>("v", Labels{{"host", "a"}}, {1}),
                                  NewField<double>("v", Labels{{"other", "x"}}, {2})});
  // The field labelled other=x has no host label, so its key is the empty text. That sorts before
  // "a" and puts its value 2 first.
  ASSERT_FALSE(SortWideFrameFields(*missingKey, {"host"}));
  EXPECT_EQ(missingKey->Fields[1]->At(0), Value(2.0));

  // A long frame is refused, since its columns are not separate series that could be put in order.
  auto notWide = longFrame();
  EXPECT_EQ(SortWideFrameFields(*notWide).message(),
            "field sorting for a wide time series frame called on a series that is not a wide "
            "frame");
}

}  // namespace
}  // namespace orbiq::data
