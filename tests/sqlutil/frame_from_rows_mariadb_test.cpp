// Dynamic-path conversion of real results from MariaDB through MariaDB Connector/ODBC
// (ORBIQ_MARIADB_* variables; skipped without them, failed in CI). Expected values are written
// out by hand from the types' documented ranges, not taken from the code's output.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "real_driver_util.h"

namespace orbiq::sqlutil {
namespace {

using namespace testing;
using data::Time;
using data::Value;
using MariadbFrameTest = FrameTest<testsupport::MariadbDatabaseTest>;

// One row of extremes, one row of NULLs: every column type users store, and what it becomes.
TEST_F(MariadbFrameTest, TypeTable) {
  // Dropped first, since a table left by an earlier run would make the create fail.
  Exec("drop table if exists types");
  Exec(
      "create table types(id int, ti tinyint, tiu tinyint unsigned, si smallint, "
      "siu smallint unsigned, mi mediumint, miu mediumint unsigned, i int, iu int unsigned, "
      "bi bigint, biu bigint unsigned, de decimal(30,10), fl float, db double, "
      "vc varchar(20), tx mediumtext, dt datetime(6), d date, t time, ts timestamp null, "
      "y year, en enum('a','b'), js json, bt bit(1), bl blob) character set utf8mb4");
  // Row 1 holds one end of each numeric range and row 2 the other, zero for the unsigned types.
  // The text starts with a character of four UTF-8 bytes, which needs the table's utf8mb4, and the
  // mediumtext value is 1 MiB long. 838:59:59 is the largest TIME that MariaDB stores.
  Exec(
      "insert into types values (1, -128, 255, -32768, 65535, -8388608, 16777215, -2147483648, "
      "4294967295, -9223372036854775808, 18446744073709551615, "
      "12345678901234567890.0123456789, 1.5, -2.5e300, '\xF0\x9F\x98\x80 h\xC3\xA9llo', "
      "repeat('m', 1048576), '2024-03-01 09:30:05.123456', '2024-02-29', '838:59:59', "
      "'2024-03-01 09:30:05', 2024, 'b', '{\"k\": [1, 2]}', b'1', null), "
      "(2, 127, 0, 32767, 0, 8388607, 0, 2147483647, 0, 9223372036854775807, 0, null, null, "
      "null, null, null, null, null, '-01:00:00', null, null, null, null, b'0', null), "
      "(3, null, null, null, null, null, null, null, null, null, null, null, null, null, null, "
      "null, null, null, null, null, null, null, null, null, null)");
  // Fills the blob with each byte value once, in order, from the server's built-in sequence table.
  // It includes the zero byte and bytes that are not valid UTF-8, so the column can only become
  // text in an encoded form.
  Exec(
      "update types set bl = (select group_concat(char(seq) order by seq separator '') from "
      "seq_0_to_255) where id = 1");
  // The expected values are listed by row, so the order must be fixed.
  auto f = Frame("select * from types order by id");
  ASSERT_NE(f, nullptr);
  // Binary data is expected as \x followed by two lower-case hex digits per byte: \x000102 and so
  // on up to ff, 514 characters for the 256 bytes.
  std::string hex = "\\x";
  for (int b = 0; b < 256; ++b) hex += fmt::format("{:02x}", b);
  using data::FieldTypeNullableFloat64;
  using data::FieldTypeNullableString;
  using data::FieldTypeNullableTime;
  // Each entry gives a name, a field type and one value per row. All numeric types, decimal and
  // year included, become float64, so the 30-digit decimal keeps only the nearest double. A bit(1)
  // becomes the text true or false. The TIME 838:59:59 is 34 days and 22:59:59, which counted from
  // 1970-01-01 lands on 1970-02-04 22:59:59; minus one hour lands on 23:00 of the day before 1970.
  ExpectFields(
      *f,
      {
          {"id", FieldTypeNullableFloat64, {OptD(1), OptD(2), OptD(3)}},
          {"ti", FieldTypeNullableFloat64, {OptD(-128), OptD(127), OptD()}},
          {"tiu", FieldTypeNullableFloat64, {OptD(255), OptD(0), OptD()}},
          {"si", FieldTypeNullableFloat64, {OptD(-32768), OptD(32767), OptD()}},
          {"siu", FieldTypeNullableFloat64, {OptD(65535), OptD(0), OptD()}},
          {"mi", FieldTypeNullableFloat64, {OptD(-8388608), OptD(8388607), OptD()}},
          {"miu", FieldTypeNullableFloat64, {OptD(16777215), OptD(0), OptD()}},
          {"i", FieldTypeNullableFloat64, {OptD(-2147483648.0), OptD(2147483647), OptD()}},
          {"iu", FieldTypeNullableFloat64, {OptD(4294967295.0), OptD(0), OptD()}},
          // Above 2^53 the nearest float64: -2^63, 2^63 and 2^64.
          {"bi",
           FieldTypeNullableFloat64,
           {OptD(-9223372036854775808.0), OptD(9223372036854775808.0), OptD()}},
          {"biu", FieldTypeNullableFloat64, {OptD(18446744073709551616.0), OptD(0), OptD()}},
          {"de", FieldTypeNullableFloat64, {OptD(12345678901234567890.0123456789), OptD(), OptD()}},
          {"fl", FieldTypeNullableFloat64, {OptD(1.5), OptD(), OptD()}},
          {"db", FieldTypeNullableFloat64, {OptD(-2.5e300), OptD(), OptD()}},
          {"vc", FieldTypeNullableString, {OptS("\xF0\x9F\x98\x80 h\xC3\xA9llo"), OptS(), OptS()}},
          {"tx", FieldTypeNullableString, {OptS(std::string(1048576, 'm')), OptS(), OptS()}},
          {"dt",
           FieldTypeNullableTime,
           {OptT(Time::FromLocal(2024, 3, 1, 9, 30, 5, 123456000)), OptT(), OptT()}},
          {"d", FieldTypeNullableTime, {OptT(Time::FromLocal(2024, 2, 29)), OptT(), OptT()}},
          // TIME is a duration from 1970-01-01 00:00:00 local time, whatever its sign.
          {"t",
           FieldTypeNullableTime,
           {OptT(Time::FromLocal(1970, 2, 4, 22, 59, 59)),
            OptT(Time::FromLocal(1969, 12, 31, 23, 0, 0)), OptT()}},
          {"ts",
           FieldTypeNullableTime,
           {OptT(Time::FromLocal(2024, 3, 1, 9, 30, 5)), OptT(), OptT()}},
          {"y", FieldTypeNullableFloat64, {OptD(2024), OptD(), OptD()}},
          {"en", FieldTypeNullableString, {OptS("b"), OptS(), OptS()}},
          {"js", FieldTypeNullableString, {OptS("{\"k\": [1, 2]}"), OptS(), OptS()}},
          {"bt", FieldTypeNullableString, {OptS("true"), OptS("false"), OptS()}},
          {"bl", FieldTypeNullableString, {OptS(hex), OptS(), OptS()}},
      });
  // No metadata means no notices: rounding a large integer or decimal to a double is not reported.
  EXPECT_EQ(f->Meta, nullptr);
}

// Zero and impossible dates become null with one notice per column; the rest of every row, and
// of the result, stays as it is.
TEST_F(MariadbFrameTest, ZeroDatesAndLongTimesNeverFailTheQuery) {
  Exec("drop table if exists odd");
  Exec("create table odd(id int, dt datetime, d date, t time, v double)");
  // The empty sql_mode applies to this one statement and makes the server accept a zero date as
  // well as a zero month or day, which its strict modes can refuse. Rows 2 and 3 carry such dates,
  // next to times and numbers that must survive.
  Exec(
      "set statement sql_mode='' for insert into odd values "
      "(1, '2024-03-01 10:00:00', '2024-03-01', '10:00:00', 1.5), "
      "(2, '0000-00-00 00:00:00', '0000-00-00', '838:59:59', 2.5), "
      "(3, '2024-00-00 00:00:00', '2024-02-00', '-838:59:59', 3.5), "
      "(4, '2024-03-02 11:00:00', '2024-03-02', '-00:00:01', 4.5)");
  auto f = Frame("select * from odd order by id");
  ASSERT_NE(f, nullptr);
  // The longest negative time, -838:59:59, goes back 34 days to 1969-11-28 and then 22:59:59
  // further, to 1969-11-27 01:00:01. One second below zero is the last second of 1969.
  ExpectFields(
      *f,
      {
          {"id", data::FieldTypeNullableFloat64, {OptD(1), OptD(2), OptD(3), OptD(4)}},
          {"dt",
           data::FieldTypeNullableTime,
           {OptT(Time::FromLocal(2024, 3, 1, 10)), OptT(), OptT(),
            OptT(Time::FromLocal(2024, 3, 2, 11))}},
          {"d",
           data::FieldTypeNullableTime,
           {OptT(Time::FromLocal(2024, 3, 1)), OptT(), OptT(), OptT(Time::FromLocal(2024, 3, 2))}},
          {"t",
           data::FieldTypeNullableTime,
           {OptT(Time::FromLocal(1970, 1, 1, 10)), OptT(Time::FromLocal(1970, 2, 4, 22, 59, 59)),
            OptT(Time::FromLocal(1969, 11, 27, 1, 0, 1)),
            OptT(Time::FromLocal(1969, 12, 31, 23, 59, 59))}},
          {"v", data::FieldTypeNullableFloat64, {OptD(1.5), OptD(2.5), OptD(3.5), OptD(4.5)}},
      });
  // Rows 2 and 3 are bad in both date columns, hence 2 for each, in column order. The long and
  // negative times add no notice.
  EXPECT_EQ(Notices(*f), (std::vector<std::string>{
                             "2 values of column \"dt\" could not be converted and are null",
                             "2 values of column \"d\" could not be converted and are null"}));
}

// Many rows in blocks with a zero date deep inside: counted once, the blocks around it intact.
TEST_F(MariadbFrameTest, FarDatesBecomeNullWithANotice) {
  // The server accepts all these dates, but signed 64-bit nanoseconds around 1970 reach only from
  // 1677-09-21 to 2262-04-11. Row 4 lies just inside that range at both ends, while row 5 is a day
  // outside it at each.
  Exec("drop table if exists far");
  Exec("create table far(id int, dt datetime(6), d date)");
  Exec(
      "insert into far values (1, '2024-03-01 10:00:00', '2024-03-01'), "
      "(2, '9999-12-31 23:59:59.999999', '9999-12-31'), (3, '1000-01-01 00:00:00', '1000-01-01'), "
      "(4, '1678-01-01 00:00:00', '2262-04-10'), (5, '2262-04-12 00:00:00', '1677-09-20')");
  // The id only sorts the rows and is not selected, so dt is the first field.
  auto f = Frame("select dt, d from far order by id");
  ASSERT_NE(f, nullptr);
  ExpectFields(*f, {{"dt",
                     data::FieldTypeNullableTime,
                     {OptT(Time::FromLocal(2024, 3, 1, 10)), OptT(), OptT(),
                      OptT(Time::FromLocal(1678, 1, 1)), OptT()}},
                    {"d",
                     data::FieldTypeNullableTime,
                     {OptT(Time::FromLocal(2024, 3, 1)), OptT(), OptT(),
                      OptT(Time::FromLocal(2262, 4, 10)), OptT()}}});
  // Rows 2, 3 and 5 fall outside the range in both columns, which makes 3 for each.
  EXPECT_EQ(Notices(*f), (std::vector<std::string>{
                             "3 values of column \"dt\" could not be converted and are null",
                             "3 values of column \"d\" could not be converted and are null"}));
}

// A single bad value among 5000 rows must cost only itself: its neighbours keep their values and
// the notice counts it once.
TEST_F(MariadbFrameTest, ManyRowsWithAZeroDateInABlock) {
  Exec("drop table if exists many");
  Exec("create table many(id int, dt datetime)");
  // Row seq holds midnight of 2024-01-01 plus seq seconds, so each expected time can be worked out
  // from its row number. Only row 3000 gets the zero date, which again needs the relaxed sql_mode.
  Exec(
      "set statement sql_mode='' for insert into many select seq, if(seq = 3000, "
      "'0000-00-00 00:00:00', '2024-01-01' + interval seq second) from seq_1_to_5000");
  auto f = Frame("select id, dt from many order by id");
  ASSERT_NE(f, nullptr);
  // Stops the test here if rows are missing, because the cell reads below rely on them.
  ASSERT_EQ(f->Rows(), 5000u);
  // Row indexes start at 0, so index 2998 is id 2999. Its 2999 seconds are passed as they are and
  // stand for 00:49:59.
  EXPECT_EQ(f->At(1, 2998), Value(OptT(Time::FromLocal(2024, 1, 1, 0, 0, 2999))));
  EXPECT_EQ(f->At(1, 2999), Value(OptT()));
  EXPECT_EQ(f->At(1, 3000), Value(OptT(Time::FromLocal(2024, 1, 1, 0, 0, 3001))));
  EXPECT_EQ(
      Notices(*f),
      (std::vector<std::string>{"1 values of column \"dt\" could not be converted and are null"}));
  // A row limit before the zero date: it is never read, and not counted.
  auto limited = Frame("select id, dt from many order by id", 2500);
  ASSERT_NE(limited, nullptr);
  EXPECT_EQ(limited->Rows(), 2500u);
  // The list is compared whole, so a conversion notice next to the one for the limit would fail
  // the test.
  EXPECT_EQ(Notices(*limited),
            (std::vector<std::string>{
                "Results have been limited to 2500 because the SQL row limit was reached"}));
}

// Rows of a later set are appended when its columns have the first set's names and convert
// alike; statements without a result set (DO, SET) before and between the sets are passed over.
TEST_F(MariadbFrameTest, ResultSetsAppendOnlyWithEqualColumns) {
  // In the third case the text set is skipped but the set after it is still appended, because an
  // integer and a double both convert to float64: one mismatch does not end the reading. In the
  // last case @x + 1 gives 2 only if the leading SET really ran on the same connection.
  const struct {
    const char* sql;
    std::vector<Value> want;
    // Complete list of expected notices; empty when each set with columns was appended.
    std::vector<std::string> notices;
  } cases[] = {
      {"select 1 as a; select 2 as a", {OptD(1), OptD(2)}, {}},
      {"select 1 as a; select 2 as b",
       {OptD(1)},
       {"1 further result sets with other columns were not read"}},
      {"select 1 as a; select 'text' as a; select 2.5e0 as a",
       {OptD(1), OptD(2.5)},
       {"1 further result sets with other columns were not read"}},
      {"do 1; select 7 as a", {OptD(7)}, {}},
      {"set @x = 1; select 1 as a; do 1; set @y = 2; select @x + 1 as a", {OptD(1), OptD(2)}, {}},
  };
  for (const auto& c : cases) {
    // Names the failing statement, as all cases share the checks below.
    SCOPED_TRACE(c.sql);
    auto f = Frame(c.sql);
    ASSERT_NE(f, nullptr);
    // Compares the whole column, so rows wrongly taken from a skipped set would show as extra
    // values.
    EXPECT_EQ(Column(*f, 0), c.want);
    EXPECT_EQ(Notices(*f), c.notices);
  }
}

}  // namespace
}  // namespace orbiq::sqlutil
