// Dynamic-path conversion of real results from the SQLite ODBC driver (a database file in a
// temporary folder).
#include <gtest/gtest.h>

#include "real_driver_util.h"

namespace orbiq::sqlutil {
namespace {

using namespace testing;
using data::Value;
using SqliteFrameTest = FrameTest<testsupport::SqliteDatabaseTest>;

// Row one fills each column and so settles its kind, and row two shows the null of that kind. The
// bt column gets 0 there instead of null, so that false is seen as text too.
TEST_F(SqliteFrameTest, TypeFamiliesBecomeNullableFloatTimeAndText) {
  Exec(
      "create table t(id integer, i integer, si smallint, b bigint, n numeric(10,2), r real, "
      "d double, vc varchar(16), tx text, bl blob, bt bit, dt date, tm time, ts timestamp)");
  // The b value is 2^53 + 1, the smallest positive integer a double cannot hold, which makes the
  // rounding of the float conversion visible.
  Exec(
      "insert into t values(1, -7, 12, 9007199254740993, 12.5, 1.25, -2.5e300, 'héllo', "
      "'long text', x'00ff10', 1, '2024-02-29', '23:59:58', '2024-03-01 09:30:05.25')");
  Exec(
      "insert into t values(2, null, null, null, null, null, null, null, null, null, 0, "
      "null, null, null)");
  auto f = Frame("select * from t order by id");
  ASSERT_NE(f, nullptr);
  // 9007199254740993 lies halfway between two doubles and rounds to the even one,
  // 9007199254740992. A blob is shown as \x and its hex digits, a time of day is put on
  // 1970-01-01, and the fraction .25 becomes 250000000 nanoseconds.
  ExpectFields(
      *f,
      {
          {"id", data::FieldTypeNullableFloat64, {OptD(1), OptD(2)}},
          {"i", data::FieldTypeNullableFloat64, {OptD(-7), OptD()}},
          {"si", data::FieldTypeNullableFloat64, {OptD(12), OptD()}},
          {"b", data::FieldTypeNullableFloat64, {OptD(9007199254740992.0), OptD()}},
          {"n", data::FieldTypeNullableFloat64, {OptD(12.5), OptD()}},
          {"r", data::FieldTypeNullableFloat64, {OptD(1.25), OptD()}},
          {"d", data::FieldTypeNullableFloat64, {OptD(-2.5e300), OptD()}},
          {"vc", data::FieldTypeNullableString, {OptS("héllo"), OptS()}},
          {"tx", data::FieldTypeNullableString, {OptS("long text"), OptS()}},
          {"bl", data::FieldTypeNullableString, {OptS("\\x00ff10"), OptS()}},
          {"bt", data::FieldTypeNullableString, {OptS("true"), OptS("false")}},
          {"dt", data::FieldTypeNullableTime, {OptT(data::Time::FromLocal(2024, 2, 29)), OptT()}},
          {"tm",
           data::FieldTypeNullableTime,
           {OptT(data::Time::FromLocal(1970, 1, 1, 23, 59, 58)), OptT()}},
          {"ts",
           data::FieldTypeNullableTime,
           {OptT(data::Time::FromLocal(2024, 3, 1, 9, 30, 5, 250000000)), OptT()}},
      });
}

// A time field holds 64-bit nanoseconds since 1970, which reach from September 1677 to 11 April
// 2262. The first day of 1678 therefore just fits, while 12 April 2262 is already too far.
TEST_F(SqliteFrameTest, FarDatesBecomeNullWithANotice) {
  Exec("create table t(id integer, ts timestamp)");
  Exec(
      "insert into t values (1, '2024-03-01 10:00:00'), (2, '9999-12-31 23:59:59'), "
      "(3, '0001-01-01 00:00:00'), (4, '1678-01-01 00:00:00'), (5, '2262-04-12 00:00:00')");
  auto f = Frame("select ts from t order by id");
  ASSERT_NE(f, nullptr);
  ExpectFields(*f, {{"ts",
                     data::FieldTypeNullableTime,
                     {OptT(data::Time::FromLocal(2024, 3, 1, 10)), OptT(), OptT(),
                      OptT(data::Time::FromLocal(1678, 1, 1)), OptT()}}});
  // The three are the years 9999 and 1 and the day in 2262. One notice with a count stands for
  // them, not one per cell.
  EXPECT_EQ(
      Notices(*f),
      (std::vector<std::string>{"3 values of column \"ts\" could not be converted and are null"}));
}

// The kind comes from the values and not from the declared type: column a is declared integer, but
// with no non-null value to infer from it falls back to text.
TEST_F(SqliteFrameTest, NullOnlyAndEmptyResultsBecomeText) {
  Exec("create table t(a integer, b text)");
  auto empty = Frame("select a, b from t");
  ASSERT_NE(empty, nullptr);
  ExpectFields(
      *empty, {{"a", data::FieldTypeNullableString, {}}, {"b", data::FieldTypeNullableString, {}}});

  Exec("insert into t values(null, 'x')");
  Exec("insert into t values(null, 'y')");
  auto nulls = Frame("select a, b, null as c from t order by b");
  ASSERT_NE(nulls, nullptr);
  ExpectFields(*nulls, {{"a", data::FieldTypeNullableString, {OptS(), OptS()}},
                        {"b", data::FieldTypeNullableString, {OptS("x"), OptS("y")}},
                        {"c", data::FieldTypeNullableString, {OptS(), OptS()}}});
}

// v has its first value in row three, so the two nulls before it must become null floats, not null
// texts. s is text from row one on, and the null in row three does not change that.
TEST_F(SqliteFrameTest, LateFirstValueDecidesTheColumn) {
  Exec("create table t(id integer, v integer, s text)");
  Exec("insert into t values(1, null, 'a'), (2, null, 'b'), (3, 42, null)");
  auto f = Frame("select v, s from t order by id");
  ASSERT_NE(f, nullptr);
  ExpectFields(*f, {{"v", data::FieldTypeNullableFloat64, {OptD(), OptD(), OptD(42)}},
                    {"s", data::FieldTypeNullableString, {OptS("a"), OptS("b"), OptS()}}});
}

// Many rows: most are converted after inference, straight into the columns.
// The SQLite driver prepares one statement only: a text of several is refused with the driver's
// error instead of giving several result sets (so nothing can be glued together).
TEST_F(SqliteFrameTest, SeveralStatementsAreRefusedByTheDriver) {
  FrameResult got = Convert(*db_, "select 1 as a; select 2 as b");
  EXPECT_EQ(got.frame, nullptr);
  EXPECT_EQ(got.err.message(), "SQLPrepare: {HY000} [SQLite]only one SQL statement allowed");
}

TEST_F(SqliteFrameTest, ManyRowsAndRowLimit) {
  Exec("create table t(id integer, v double, s text)");
  // x runs from 1 to 5000. v is null for the multiples of 7, and s has its first value at x = 10,
  // so ten rows are read before every column has had a value.
  Exec(
      "with recursive c(x) as (select 1 union all select x + 1 from c where x < 5000) "
      "insert into t select x, case when x % 7 = 0 then null else x * 0.5 end, "
      "case when x < 10 then null else 'row' || x end from c");
  auto f = Frame("select id, v, s from t order by id");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->Rows(), 5000u);
  double sum = 0;
  size_t nulls = 0;
  for (size_t i = 0; i < f->Rows(); ++i) {
    OptD v = std::get<OptD>(f->At(1, i));
    if (v)
      sum += *v;
    else
      ++nulls;
  }
  // 5000 / 7 gives 714 whole multiples. The sum of all x is 12502500, the multiples of 7 make up
  // 1786785 of it, and half the rest is 5357857.5. All terms are multiples of 0.5, so the
  // additions lose nothing.
  EXPECT_EQ(nulls, 714u);
  EXPECT_DOUBLE_EQ(sum, 0.5 * (5000.0 * 5001 / 2 - 7.0 * 714 * 715 / 2));
  // Row index 8 is id 9, the last one with a null text.
  EXPECT_EQ(f->At(2, 8), Value(OptS()));
  EXPECT_EQ(f->At(2, 4999), Value(OptS("row5000")));

  auto limited = Frame("select id from t order by id", 2);
  ASSERT_NE(limited, nullptr);
  EXPECT_EQ(Column(*limited, 0), (std::vector<Value>{OptD(1), OptD(2)}));
  ASSERT_NE(limited->Meta, nullptr);
  ASSERT_EQ(limited->Meta->Notices.size(), 1u);
  EXPECT_EQ(limited->Meta->Notices[0].Text,
            "Results have been limited to 2 because the SQL row limit was reached");

  // At the bound: all 5000 rows fit a limit of 5000 (no notice); 4999 leave one out.
  auto exact = Frame("select id from t order by id", 5000);
  ASSERT_NE(exact, nullptr);
  EXPECT_EQ(exact->Rows(), 5000u);
  // Meta stays null as long as there is no notice to hold.
  EXPECT_EQ(exact->Meta, nullptr);
  auto oneShort = Frame("select id from t order by id", 4999);
  ASSERT_NE(oneShort, nullptr);
  EXPECT_EQ(oneShort->Rows(), 4999u);
  ASSERT_NE(oneShort->Meta, nullptr);
  EXPECT_EQ(oneShort->Meta->Notices.at(0).Text,
            "Results have been limited to 4999 because the SQL row limit was reached");
}

// The rows after inference arrive in blocks and are copied column-wise: a 1 MB text among short
// ones is whole in the frame, and a row limit inside a block cuts the frame there.
TEST_F(SqliteFrameTest, LongValueInABlockAndALimitInsideOne) {
  Exec("create table t(id integer, s text)");
  Exec(
      "with recursive c(x) as (select 1 union all select x + 1 from c where x < 3000) "
      "insert into t select x, 's' || x from c");
  const std::string big(1 << 20, 'q');
  Exec("update t set s = '" + big + "' where id = 2000");
  auto f = Frame("select id, s from t order by id");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->Rows(), 3000u);
  // Index 1999 is id 2000, the long row. Its neighbours on both sides are checked as well, since a
  // wrong offset or length in the copy would show up there.
  EXPECT_EQ(f->At(1, 1998), Value(OptS("s1999")));
  EXPECT_EQ(f->At(1, 1999), Value(OptS(big)));
  EXPECT_EQ(f->At(1, 2000), Value(OptS("s2001")));
  EXPECT_EQ(f->At(0, 2999), Value(OptD(3000)));

  auto limited = Frame("select id, s from t order by id", 1500);
  ASSERT_NE(limited, nullptr);
  ASSERT_EQ(limited->Rows(), 1500u);
  EXPECT_EQ(limited->At(1, 1499), Value(OptS("s1500")));
}

// A statement that cannot run gives an error and a null frame, not an empty frame that would look
// like a result without rows.
TEST_F(SqliteFrameTest, QueryErrorGivesNoFrame) {
  FrameResult got = Convert(*db_, "select * from missing_table");
  EXPECT_FALSE(got.ok());
  EXPECT_EQ(got.frame, nullptr);
}

}  // namespace
}  // namespace orbiq::sqlutil
