// The MySQL dialect on MariaDB Connector/ODBC: the right rows for DATETIME and TIMESTAMP
// columns, an index that stays usable, and the group, bucket and epoch macros.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>

#include "dialect_test_util.h"

namespace orbiq::plugin {
namespace {

using namespace testing;
using ::testing::HasSubstr;

class MariadbDialectTest : public testsupport::MariadbDatabaseTest {
 protected:
  void SetUp() override {
    MariadbDatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A table of each test's own: the tests of this suite may run at the same time.
    table_ =
        std::string("dialect_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Lower case: PostgreSQL folds unquoted names.
    for (char& c : table_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Exec("drop table if exists dialect_times");
    Exec(
        "create table dialect_times(id int, dt datetime, ts timestamp null, epoch bigint, "
        "v double, index dialect_times_dt(dt), index dialect_times_ts(ts))");
    // The session's zone is UTC for the TIMESTAMP values: they are the same instants.
    for (const TimeRow& r : kTimeRows) {
      Exec(
          fmt::format("insert into dialect_times values ({0}, '{1}', convert_tz('{1}', "
                      "'+00:00', @@session.time_zone), {2}, {0})",
                      r.id, r.text, r.epoch));
    }
    macros_ = PoolMacroTable(*db_);
  }
  std::vector<double> Ids(const std::string& where) {
    return testing::Ids(*db_, X("select id from dialect_times where " + where + " order by id"));
  }
  // SQL with "dialect_times" naming this test's table.
  std::string T(std::string sql) const {
    for (size_t at; (at = sql.find("dialect_times")) != std::string::npos;) {
      sql.replace(at, 13, table_);
    }
    return sql;
  }
  void Exec(std::string_view sql) { testsupport::Exec(*db_, T(std::string(sql))); }
  std::string X(std::string sql) const { return Expand(macros_, T(std::move(sql))); }
  std::string table_;
  sqlengine::Macros macros_;
};

TEST_F(MariadbDialectTest, FilterReturnsTheRowsOfTheRange) {
  for (const char* column : {"dt", "ts"}) {
    SCOPED_TRACE(column);
    EXPECT_EQ(Ids(fmt::format("$__timeFilter({})", column)), kInRange);
    EXPECT_EQ(Ids(fmt::format("$__timeFrom({0}) AND $__timeTo({0})", column)), kInRange);
  }
  EXPECT_EQ(Ids("$__unixEpochFilter(epoch)"), kInRange);
}

// EXPLAIN names the index among the possible keys, with a range access, when the condition can
// use it.
TEST_F(MariadbDialectTest, FilterKeepsTheIndexUsable) {
  for (const char* column : {"dt", "ts"}) {
    SCOPED_TRACE(column);
    const std::string plan =
        PlanText(*db_, X(fmt::format("explain select id from dialect_times force index "
                                     "(dialect_times_{0}) where $__timeFilter({0})",
                                     column)));
    EXPECT_THAT(plan,
                HasSubstr(T(fmt::format("range | dialect_times_{0} | dialect_times_{0}", column))))
        << plan;
  }
}

TEST_F(MariadbDialectTest, GroupBucketAndEpochBucket) {
  ExpectGroupAndBuckets(*db_, {"dt", "ts"}, [this](std::string sql) { return X(std::move(sql)); });
}

TEST_F(MariadbDialectTest, DetectedFromTheConnectionOrForced) {
  EXPECT_EQ(X("$__timeGroup(dt, day)"), "dayofmonth(dt),month(dt),year(dt)");
  EXPECT_EQ(Expand(PoolMacroTable(*db_, R"({"dialect":"generic"})"), "$__timeGroup(dt, year)"),
            "datepart(year, dt)");
}

}  // namespace
}  // namespace orbiq::plugin
