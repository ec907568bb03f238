// The PostgreSQL dialect on psqlODBC: the right rows for timestamp and timestamptz columns, an
// index that stays in use, and the group, bucket and epoch macros.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>

#include "dialect_test_util.h"

namespace orbiq::plugin {
namespace {

using namespace testing;
using ::testing::HasSubstr;

class PostgresDialectTest : public testsupport::PostgresDatabaseTest {
 protected:
  void SetUp() override {
    PostgresDatabaseTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A table of each test's own: the tests of this suite may run at the same time.
    table_ =
        std::string("dialect_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Lower case: PostgreSQL folds unquoted names.
    for (char& c : table_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    Exec("drop table if exists dialect_times");
    Exec(
        "create table dialect_times(id int, ts timestamp, tz timestamptz, epoch bigint, "
        "v float8)");
    for (const TimeRow& r : kTimeRows) {
      Exec(fmt::format("insert into dialect_times values ({0}, '{1}', '{1}+00', {2}, {0})", r.id,
                       r.text, r.epoch));
    }
    Exec("create index dialect_times_ts on dialect_times(ts)");
    Exec("create index dialect_times_tz on dialect_times(tz)");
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

TEST_F(PostgresDialectTest, FilterReturnsTheRowsOfTheRange) {
  for (const char* column : {"ts", "tz"}) {
    SCOPED_TRACE(column);
    EXPECT_EQ(Ids(fmt::format("$__timeFilter({})", column)), kInRange);
    EXPECT_EQ(Ids(fmt::format("$__timeFrom({0}) AND $__timeTo({0})", column)), kInRange);
  }
  EXPECT_EQ(Ids("$__unixEpochFilter(epoch)"), kInRange);
}

// With sequential scans off the planner takes any index the condition can use.
TEST_F(PostgresDialectTest, FilterKeepsTheIndexInUse) {
  auto noSeqScan = testsupport::OpenOdbcPool(
      testsupport::PostgresConnectionString("ConnSettings=set enable_seqscan to off;"));
  ASSERT_NE(noSeqScan, nullptr);
  for (const char* column : {"ts", "tz"}) {
    SCOPED_TRACE(column);
    const std::string plan =
        PlanText(*noSeqScan, X(fmt::format("explain select id from dialect_times where "
                                           "$__timeFilter({})",
                                           column)));
    EXPECT_THAT(plan, HasSubstr(T(fmt::format("Index Scan using dialect_times_{}", column))))
        << plan;
  }
  EXPECT_FALSE(noSeqScan->Close());
}

TEST_F(PostgresDialectTest, GroupBucketAndEpochBucket) {
  ExpectGroupAndBuckets(*db_, {"ts", "tz"}, [this](std::string sql) { return X(std::move(sql)); });
}

TEST_F(PostgresDialectTest, DetectedFromTheConnectionOrForced) {
  EXPECT_EQ(X("$__timeFrom(ts)"), "ts >= '2024-03-01T23:00:00Z'::timestamptz");
  EXPECT_EQ(Expand(PoolMacroTable(*db_, R"({"dialect":"generic"})"), "$__timeFrom(ts)"),
            "ts >= '2024-03-01T23:00:00Z'");
}

}  // namespace
}  // namespace orbiq::plugin
