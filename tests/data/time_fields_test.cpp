/*
 * Checks how ConvertTimeFields rewrites a frame in place when a field is called "time", whatever
 * the letter case. The tests build small frames, convert them with a zone for text that carries no
 * offset, and then look at the field types, the values and the warnings left in the frame's Meta.
 * Three outcomes are told apart: a field whose values can be read becomes nullable time, a value
 * that is a time but too far off for nanoseconds becomes null and is counted in a warning, and a
 * value that is no time keeps the whole field as it was, with a warning quoting it. The last test
 * goes on to LongToWide, which needs the converted field.
 */
#include "data/time_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "data/timeseries.h"

// A namespace of its own: the test sources are compiled in batches that share one.
namespace orbiq::data::time_fields_test {
namespace {

using core::Time;
using OptS = std::optional<std::string>;
using OptT = std::optional<Time>;
using OptD = std::optional<double>;

// The static pointer owns the zone for the rest of the run, so the returned reference stays valid.
// At 7200 seconds east, the text "2024-01-15 14:00:00" is noon UTC.
const core::TimeZone& plusTwo() {
  static const std::shared_ptr<const core::TimeZone> zone = core::TimeZone::Fixed(7200);
  return *zone;
}

// Returns an empty list when the frame has no Meta. It also expects every notice to be a warning,
// so notices a test puts in beforehand must be warnings too.
std::vector<std::string> noticeTexts(const Frame& frame) {
  std::vector<std::string> out;
  if (frame.Meta) {
    for (const Notice& n : frame.Meta->Notices) {
      EXPECT_EQ(n.Severity, NoticeSeverityWarning);
      out.push_back(n.Text);
    }
  }
  return out;
}

TEST(ConvertTimeFieldsTest, TextAndNumbersBecomeTimes) {
  struct Case {
    const char* name;
    std::shared_ptr<Field> field;
    std::vector<OptT> want;
    std::vector<std::string> notices = {};
  };
  // Epoch second 1705320000, which is why the numeric cases below use that number.
  const Time noon = Time::FromUTC(2024, 1, 15, 12);
  std::vector<Case> cases;
  // Text without an offset is read as wall time of the zone, so 14:00 is expected as noon at
  // +02:00, while the text ending in Z stays in UTC. The null between them stays null and causes
  // no notice.
  cases.push_back({"nullable text",
                   NewField<OptS>("time", std::nullopt,
                                  {"2024-01-15 14:00:00", std::nullopt, "2024-01-15T12:00:00Z"}),
                   {noon.In(7200), std::nullopt, noon}});
  cases.push_back({"plain text, other letter case",
                   NewField<std::string>("Time", std::nullopt, {"1705320000"}),
                   {Time::FromUnix(1705320000)}});
  // Size decides the unit: 1705320000.5 is read as seconds, giving noon plus 500000000
  // nanoseconds, and 1705320000000 as milliseconds, giving noon exactly. One column may mix both.
  cases.push_back(
      {"nullable float64 seconds and milliseconds",
       NewField<OptD>("TIME", std::nullopt, {1705320000.5, std::nullopt, 1705320000000}),
       {noon.Add(500000000), std::nullopt, noon}});
  cases.push_back(
      {"int64", NewField<int64_t>("time", std::nullopt, {-86400}), {Time::FromUnix(-86400)}});
  cases.push_back({"uint32", NewField<uint32_t>("time", std::nullopt, {1705320000u}), {noon}});
  cases.push_back({"nullable int8",
                   NewField<std::optional<int8_t>>("time", std::nullopt, {-1}),
                   {Time::FromUnix(-1)}});
  cases.push_back(
      {"float32", NewField<float>("time", std::nullopt, {0.25f}), {Time::FromUnix(0, 250000000)}});
  // With no value to read, the field still changes type, so the type does not depend on a non-null
  // value being present.
  cases.push_back(
      {"all null", NewField<OptS>("time", std::nullopt, {std::nullopt}), {std::nullopt}});
  // Outside a frame time's nanoseconds (1677 to 2262): null, not clamped by the encoder.
  cases.push_back({"far text and epoch values",
                   NewField<OptS>("time", std::nullopt,
                                  {"9999-12-31 00:00:00", "2024-01-15 14:00:00", "1600-01-01",
                                   "99999999999", "2262-04-11T23:47:16.854775807Z"}),
                   {std::nullopt, noon.In(7200), std::nullopt, std::nullopt,
                    Time::FromUnixNanos(std::numeric_limits<int64_t>::max())},
                   {"3 values of column \"time\" could not be converted and are null"}});
  // About the year 1653: a valid date, but before 1677, so the value becomes null instead of
  // keeping the field from converting. The notice has one wording for all counts, hence "1
  // values".
  cases.push_back({"far epoch seconds",
                   NewField<int64_t>("Time", std::nullopt, {-9999999999}),
                   {std::nullopt},
                   {"1 values of column \"Time\" could not be converted and are null"}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.field->Labels = Labels{{"a", "b"}};
    c.field->Config = std::make_shared<FieldConfig>();
    const std::string name = c.field->Name;
    // Taken before the call, because the frame's field is looked up again afterwards and may be
    // another object. Comparing the pointers checks that the same FieldConfig is carried over, not
    // an equal copy.
    const auto config = c.field->Config;
    Frame frame("A", {c.field});
    ConvertTimeFields(frame, plusTwo());
    // Has to be fatal: the typed access on the next line relies on this element type.
    ASSERT_EQ(frame.Fields[0]->Type(), FieldTypeNullableTime);
    EXPECT_EQ(frame.Fields[0]->Typed<OptT>().Elements(), c.want);
    EXPECT_EQ(frame.Fields[0]->Name, name);
    EXPECT_EQ(frame.Fields[0]->Labels, (Labels{{"a", "b"}}));
    EXPECT_EQ(frame.Fields[0]->Config, config);
    if (c.notices.empty()) {
      EXPECT_EQ(frame.Meta, nullptr);  // no notice
    } else {
      EXPECT_EQ(noticeTexts(frame), c.notices);
    }
  }
}

TEST(ConvertTimeFieldsTest, OtherFieldsAreLeftAlone) {
  // Only the name "time" counts, so "times" stays text although its value is a date, and so does
  // "host" with its epoch number. Under the right name, bool and JSON are not converted, and a
  // field of plain times is not made nullable.
  Frame frame("A", {NewField<std::string>("times", std::nullopt, {"2024-01-15"}),
                    NewField<bool>("time", std::nullopt, {true}),
                    NewField<Time>("time", std::nullopt, {Time::FromUnix(5)}),
                    NewField<RawJson>("time", std::nullopt, {RawJson{"1"}}),
                    NewField<std::string>("host", std::nullopt, {"1700000000"})});
  ConvertTimeFields(frame, plusTwo());
  const FieldType want[] = {FieldTypeString, FieldTypeBool, FieldTypeTime, FieldTypeJSON,
                            FieldTypeString};
  for (size_t i = 0; i < frame.Fields.size(); ++i) EXPECT_EQ(frame.Fields[i]->Type(), want[i]);
  EXPECT_EQ(frame.Fields[2]->Typed<Time>().Element(0), Time::FromUnix(5));
  EXPECT_EQ(frame.Meta, nullptr);
}

// A single unreadable value holds back the whole column, even when others in it are fine. The
// notice quotes the first such value: in the first case that is "soon", after a null and a good
// date, and "later" is not mentioned.
TEST(ConvertTimeFieldsTest, AFieldWithAValueThatIsNoTimeStaysAndTheFrameSaysWhy) {
  struct Case {
    const char* name;
    std::shared_ptr<Field> field;
    std::string notice;
  };
  const std::string tail = " is neither a date and time nor Unix epoch seconds or milliseconds";
  // 63 ASCII bytes and then "é": the cut after 64 bytes would split it.
  const std::string longText = std::string(63, 'x') + "\xc3\xa9" + "yyyy";
  std::vector<Case> cases;
  cases.push_back(
      {"text", NewField<OptS>("time", std::nullopt, {std::nullopt, "2024-01-15", "soon", "later"}),
       "column \"time\" was not read as time: the value \"soon\"" + tail});
  // Empty text is a value, not a null, so it blocks the conversion.
  cases.push_back({"empty text", NewField<std::string>("Time", std::nullopt, {""}),
                   "column \"Time\" was not read as time: the value \"\"" + tail});
  cases.push_back({"quotes in the text", NewField<std::string>("time", std::nullopt, {"a\"b"}),
                   "column \"time\" was not read as time: the value \"a\\\"b\"" + tail});
  // The text is 63 + 2 + 4 = 69 bytes long. Cutting at 64 would leave half of the two-byte letter,
  // so the whole letter is dropped and 63 bytes remain before the dots.
  cases.push_back({"long text", NewField<std::string>("time", std::nullopt, {longText}),
                   "column \"time\" was not read as time: the value \"" + std::string(63, 'x') +
                       "...\"" + tail});
  cases.push_back({"NaN", NewField<OptD>("time", std::nullopt, {1.0, std::nan("")}),
                   "column \"time\" was not read as time: the value NaN" + tail});
  // Read as milliseconds this is 1000000000000 seconds, past the year 9999. That makes it no time
  // at all, unlike the far dates of the first test, which become null.
  cases.push_back({"past the year 9999",
                   NewField<int64_t>("time", std::nullopt, {1000000000000000}),
                   "column \"time\" was not read as time: the value 1000000000000000" + tail});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FieldType type = c.field->Type();
    // The frame shares c.field, so a change made in place would show in both; only a copy taken
    // beforehand can reveal it.
    const std::shared_ptr<Vector> before = c.field->vector()->Clone();
    Frame frame("A", {c.field});
    ConvertTimeFields(frame, plusTwo());
    ASSERT_EQ(frame.Fields[0]->Type(), type);
    for (size_t i = 0; i < before->Len(); ++i) {
      // NaN is not equal to itself: compare the text forms.
      EXPECT_EQ(frame.Fields[0]->vector()->IsNullAt(i), before->IsNullAt(i));
      // Skips the values of the NaN case altogether; for that column only the type and the
      // positions of nulls are compared.
      if (!before->IsNullAt(i) && type != FieldTypeNullableFloat64) {
        EXPECT_EQ(frame.Fields[0]->At(i), before->At(i));
      }
    }
    EXPECT_EQ(noticeTexts(frame), std::vector<std::string>{c.notice});
  }
}

// Two fields share the name "time": the one that cannot be read does not stop the other, where 60
// becomes one minute past the epoch. The notice already present must stay in front of the new one.
TEST(ConvertTimeFieldsTest, EachFieldOnItsOwn) {
  Frame frame("A", {NewField<std::string>("time", std::nullopt, {"later"}),
                    NewField<double>("time", std::nullopt, {60})});
  frame.SetMeta(FrameMeta{});
  frame.Meta->Notices.push_back(Notice{NoticeSeverityWarning, "earlier"});
  ConvertTimeFields(frame, plusTwo());
  EXPECT_EQ(frame.Fields[0]->Type(), FieldTypeString);
  ASSERT_EQ(frame.Fields[1]->Type(), FieldTypeNullableTime);
  EXPECT_EQ(frame.Fields[1]->Typed<OptT>().Element(0), Time::FromUnix(60));
  const std::vector<std::string> notices = noticeTexts(frame);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0], "earlier");
  EXPECT_NE(notices[1].find("\"later\""), std::string::npos);
}

// What a bucketed query on SQLite hands over (text times, a text factor, numbers) widens into
// series once its time field is read.
TEST(ConvertTimeFieldsTest, ATextTimeSeriesWidens) {
  auto frame = NewFrame(
      "A", {NewField<OptS>("time", std::nullopt,
                           {"2024-01-15 10:00:00", "2024-01-15 10:00:00", "2024-01-15 11:00:00"}),
            NewField<OptS>("host", std::nullopt, {"a", "b", "a"}),
            NewField<OptD>("cpu", std::nullopt, {1, 2, 3})});
  // While the times are text the frame has no time field, so it is no time series; after
  // conversion the same rows form a long one.
  EXPECT_EQ(frame->TimeSeriesSchema().Type, TimeSeriesTypeNot);
  ConvertTimeFields(*frame, *core::TimeZone::UTC());
  ASSERT_EQ(frame->TimeSeriesSchema().Type, TimeSeriesTypeLong);
  FillMissing fill{FillModeNull, 0};
  auto wide = LongToWide(*frame, &fill);
  ASSERT_TRUE(wide.ok()) << wide.error().message();
  // The time, then "cpu" once for host a and once for host b.
  ASSERT_EQ((*wide)->Fields.size(), 3u);
  EXPECT_EQ((*wide)->Fields[0]->Typed<Time>().Elements(),
            (std::vector<Time>{Time::FromUTC(2024, 1, 15, 10), Time::FromUTC(2024, 1, 15, 11)}));
  EXPECT_EQ((*wide)->Fields[2]->Labels->String(), "host=b");
  // Host b has a row at 10:00 only, so its slot for 11:00 comes from the null fill.
  EXPECT_EQ((*wide)->Fields[2]->Typed<OptD>().Elements(), (std::vector<OptD>{2, std::nullopt}));
}

}  // namespace
}  // namespace orbiq::data::time_fields_test
