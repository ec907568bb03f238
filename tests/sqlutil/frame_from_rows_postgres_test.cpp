// Dynamic-path conversion of real results from PostgreSQL through psqlODBC (ORBIQ_PG_*
// variables; skipped without them).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "real_driver_util.h"

namespace orbiq::sqlutil {
namespace {

using namespace testing;
using data::Value;
using PostgresFrameTest = FrameTest<testsupport::PostgresDatabaseTest>;

// Row 1 has a value in each column and row 2 is null except for the boolean, so each type is seen
// both filled and null, and both booleans are seen as text.
TEST_F(PostgresFrameTest, TypeFamiliesBecomeNullableFloatTimeAndText) {
  auto f = Frame(
      "select * from (values "
      "(12::int2, -7::int4, 9007199254740993::int8, 12.25::numeric(10,2), 1.5::real, "
      "-2.5e300::float8, 'ab'::char(3), 'héllo €'::varchar(16), '\\x00ff10'::bytea, true, "
      "'2024-02-29'::date, '23:59:58'::time, '2024-03-01 09:30:05.123456'::timestamp, "
      "'0123abcd-4567-89ef-a0b1-c2d3e4f50617'::uuid), "
      "(null, null, null, null, null, null, null, null, null, false, null, null, null, null)) "
      "as t(i2, i4, i8, num, re, f8, ch, vc, by, bo, da, ti, ts, uu)");
  ASSERT_NE(f, nullptr);
  // The int8 value is 2^53 + 1, which a double can't hold, so 2^53 is expected. The char(3) value
  // keeps the blank that pads it. A time of day is placed on 1970-01-01 in local time, and .123456
  // seconds become 123456000 nanoseconds.
  ExpectFields(
      *f,
      {
          {"i2", data::FieldTypeNullableFloat64, {OptD(12), OptD()}},
          {"i4", data::FieldTypeNullableFloat64, {OptD(-7), OptD()}},
          {"i8", data::FieldTypeNullableFloat64, {OptD(9007199254740992.0), OptD()}},
          {"num", data::FieldTypeNullableFloat64, {OptD(12.25), OptD()}},
          {"re", data::FieldTypeNullableFloat64, {OptD(1.5), OptD()}},
          {"f8", data::FieldTypeNullableFloat64, {OptD(-2.5e300), OptD()}},
          {"ch", data::FieldTypeNullableString, {OptS("ab "), OptS()}},
          {"vc", data::FieldTypeNullableString, {OptS("héllo €"), OptS()}},
          {"by", data::FieldTypeNullableString, {OptS("\\x00ff10"), OptS()}},
          {"bo", data::FieldTypeNullableString, {OptS("true"), OptS("false")}},
          {"da", data::FieldTypeNullableTime, {OptT(data::Time::FromLocal(2024, 2, 29)), OptT()}},
          {"ti",
           data::FieldTypeNullableTime,
           {OptT(data::Time::FromLocal(1970, 1, 1, 23, 59, 58)), OptT()}},
          {"ts",
           data::FieldTypeNullableTime,
           {OptT(data::Time::FromLocal(2024, 3, 1, 9, 30, 5, 123456000)), OptT()}},
          {"uu",
           data::FieldTypeNullableString,
           {OptS("0123abcd-4567-89ef-a0b1-c2d3e4f50617"), OptS()}},
      });
}

// A column's declared type does not count while no value has been seen: int4 and timestamp columns
// with only nulls, or with no rows, become text.
TEST_F(PostgresFrameTest, NullOnlyAndEmptyResultsBecomeText) {
  auto nulls = Frame("select null::int4 as a, null::timestamp as b, null as c");
  ASSERT_NE(nulls, nullptr);
  ExpectFields(*nulls, {{"a", data::FieldTypeNullableString, {OptS()}},
                        {"b", data::FieldTypeNullableString, {OptS()}},
                        {"c", data::FieldTypeNullableString, {OptS()}}});
  // Without rows there is still a frame with both fields, not a null pointer.
  auto empty = Frame("select 1::int4 as a, now() as b where false");
  ASSERT_NE(empty, nullptr);
  ExpectFields(
      *empty, {{"a", data::FieldTypeNullableString, {}}, {"b", data::FieldTypeNullableString, {}}});
}

// The first value of v comes in the third row. It makes the column a number, and the two nulls
// before it must still be there as nulls of that type.
TEST_F(PostgresFrameTest, LateFirstValueDecidesTheColumn) {
  auto f = Frame(
      "select v, s from (values (1, null::int8, 'a'), (2, null, 'b'), (3, 42, null)) "
      "as t(id, v, s) order by id");
  ASSERT_NE(f, nullptr);
  ExpectFields(*f, {{"v", data::FieldTypeNullableFloat64, {OptD(), OptD(), OptD(42)}},
                    {"s", data::FieldTypeNullableString, {OptS("a"), OptS("b"), OptS()}}});
}

// In the first set b is only null, yet the text from the second set is appended to it, so such a
// column doesn't block a later set.
TEST_F(PostgresFrameTest, ResultSetsEndInOneFrame) {
  auto f = Frame("select 1 as a, null::text as b; select 2 as a, 'x' as b");
  ASSERT_NE(f, nullptr);
  ExpectFields(*f, {{"a", data::FieldTypeNullableFloat64, {OptD(1), OptD(2)}},
                    {"b", data::FieldTypeNullableString, {OptS(), OptS("x")}}});
  // The limit counts rows across result sets.
  auto limited = Frame("select 1 as a; select 2 as a; select 3 as a", 2);
  ASSERT_NE(limited, nullptr);
  // With a limit of 2 and one row per set, the third set adds nothing.
  EXPECT_EQ(Column(*limited, 0), (std::vector<Value>{OptD(1), OptD(2)}));
}

TEST_F(PostgresFrameTest, ResultSetsWithOtherColumnsAreNotRead) {
  struct Case {
    const char* sql;
    std::vector<Value> want;
    // Number of result sets passed over because their columns differ; 0 also means that no
    // metadata is expected.
    int skipped;
  };
  // A skipped set does not end the reading: after the set with columns a and b, the third set's 4
  // is still appended to the 1 of the first.
  const Case cases[] = {
      {"select g as a from generate_series(1,3) g; select g*100 as a from generate_series(1,2) g",
       {OptD(1), OptD(2), OptD(3), OptD(100), OptD(200)},
       0},
      {"select 1 as a; select 2 as b", {OptD(1)}, 1},
      {"select 1 as a; select 2 as a, 3 as b; select 4 as a", {OptD(1), OptD(4)}, 1},
      {"select 1 as a; select 'x'::text as c, now() as d; select 2 as z", {OptD(1)}, 2},
      // Equal names are not enough: the columns must convert alike (integers and floats do).
      {"select 1 as a; select 'text' as a; select 2.5::float8 as a", {OptD(1), OptD(2.5)}, 1},
      {"select 1 as a; select now() as a; select true as a", {OptD(1)}, 2},
      // Statements without a result set, before and between the sets, are passed over.
      {"set application_name to 'orbiq'; select 1 as a; set search_path to public; "
       "select 2 as a",
       {OptD(1), OptD(2)},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto f = Frame(c.sql);
    ASSERT_NE(f, nullptr);
    // A set with other columns must not add fields either; the frame keeps the single column of
    // the first set.
    ASSERT_EQ(f->Fields.size(), 1u);
    EXPECT_EQ(Column(*f, 0), c.want);
    if (c.skipped == 0) {
      EXPECT_EQ(f->Meta, nullptr);
    } else {
      ASSERT_NE(f->Meta, nullptr);
      // There is one notice for the whole result, with the number of skipped sets in its text,
      // even when two were skipped.
      ASSERT_EQ(f->Meta->Notices.size(), 1u);
      EXPECT_EQ(f->Meta->Notices[0].Severity, data::NoticeSeverityWarning);
      EXPECT_EQ(
          f->Meta->Notices[0].Text,
          std::to_string(c.skipped) + " further result sets with other columns were not read");
    }
  }
}

// Every byte value survives as hex text, and a text column never carries invalid UTF-8.
// Times outside the years of a time field (about 1678 to 2262), PostgreSQL's infinities among
// them, become null with a notice.
TEST_F(PostgresFrameTest, FarDatesBecomeNullWithANotice) {
  // The cast in the first row makes the whole column a timestamp, so the plain strings after it,
  // infinity included, are read as timestamps too.
  auto f = Frame(
      "select ts from (values (1, '2024-03-01 10:00'::timestamp), (2, '9999-12-31 23:59:59'), "
      "(3, '0001-01-01 00:00:00'), (4, 'infinity'), (5, '-infinity'), (6, '1678-01-01'), "
      "(7, '2262-04-12')) as t(id, ts) order by id");
  ASSERT_NE(f, nullptr);
  ExpectFields(*f, {{"ts",
                     data::FieldTypeNullableTime,
                     {OptT(data::Time::FromLocal(2024, 3, 1, 10)), OptT(), OptT(), OptT(), OptT(),
                      OptT(data::Time::FromLocal(1678, 1, 1)), OptT()}}});
  // Rows 2, 3, 4, 5 and 7 are null. 1678-01-01 still fits, while 2262-04-12 is one day past the
  // last date that does.
  EXPECT_EQ(
      Notices(*f),
      (std::vector<std::string>{"5 values of column \"ts\" could not be converted and are null"}));
}

TEST_F(PostgresFrameTest, ByteaIsHexText) {
  // Turns each number from 0 to 255 into two hex digits, decodes them to one byte and joins the
  // bytes in order, giving 256 bytes with each value once.
  auto f = Frame(
      "select string_agg(decode(lpad(to_hex(b), 2, '0'), 'hex'), ''::bytea order by b) as bin "
      "from generate_series(0, 255) b");
  ASSERT_NE(f, nullptr);
  std::string want = "\\x";
  // Builds \x000102 and so on up to ff, two lower-case digits per byte.
  for (int b = 0; b < 256; ++b) want += fmt::format("{:02x}", b);
  ExpectFields(*f, {{"bin", data::FieldTypeNullableString, {OptS(want)}}});
}

// Many rows: most are converted after inference, straight into the columns.
TEST_F(PostgresFrameTest, ManyRows) {
  // Each column is computed from x, so any cell can be checked by its row number. In s the first
  // nine rows are null, so its first value comes late.
  auto f = Frame(
      "select x::int8 as id, case when x % 7 = 0 then null else x * 0.5 end as v, "
      "case when x < 10 then null else 'row' || x end as s, "
      "timestamp '2024-01-01' + x * interval '1 second' as ts "
      "from generate_series(1, 20000) as x order by x");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->Rows(), 20000u);
  size_t nulls = 0;
  for (size_t i = 0; i < f->Rows(); ++i) {
    // std::get throws if the cell holds another type, so this also checks that v became a number
    // column in each row.
    if (!std::get<OptD>(f->At(1, i))) ++nulls;
  }
  // v is null for the multiples of 7, and 20000 / 7 rounded down is 2857.
  EXPECT_EQ(nulls, 2857u);
  // Indexes start at 0: index 19999 is x = 20000, and index 0 is x = 1, one second after midnight.
  EXPECT_EQ(f->At(2, 19999), Value(OptS("row20000")));
  EXPECT_EQ(f->At(3, 0), Value(OptT(data::Time::FromLocal(2024, 1, 1, 0, 0, 1))));
}

}  // namespace
}  // namespace orbiq::sqlutil
