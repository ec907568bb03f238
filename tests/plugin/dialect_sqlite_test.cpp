// The SQLite dialect on the SQLite ODBC driver: the right rows for times stored as text in
// SQLite's own form and in ISO 8601 forms, the demo's wrapped column, an index that stays in use,
// and the group, bucket and epoch macros.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dialect_test_util.h"

namespace orbiq::plugin {
namespace {

using namespace testing;
using ::testing::HasSubstr;

// Each test gets table t with the shared four rows, and the macro table that the adapter picks for
// this connection. Every time is stored in several text forms, so one expected result, kInRange,
// serves all the columns.
class SqliteDialectTest : public testsupport::SqliteDatabaseTest {
 protected:
  void SetUp() override {
    SqliteDatabaseTest::SetUp();
    Exec(
        "create table t(id integer, own text, iso text, isoz text, frac text, declared "
        "timestamp, epoch integer, v real)");
    for (const TimeRow& r : kTimeRows) {
      // Index 10 is the space between date and time: "2024-03-01 23:30:00" becomes
      // "2024-03-01T23:30:00".
      const std::string iso = std::string(r.text).replace(10, 1, "T");
      // The id is also written to v, so an average over a bucket shows which rows fell into it.
      Exec(
          fmt::format("insert into t values ({0}, '{1}', '{2}', '{2}Z', '{2}.123Z', '{1}', {3}, "
                      "{0})",
                      r.id, r.text, iso, r.epoch));
    }
    // The plan test builds the index name as "t_" plus the column, so these names must keep that
    // pattern.
    Exec("create index t_own on t(own)");
    Exec("create index t_declared on t(declared)");
    macros_ = PoolMacroTable(*db_);
  }
  // The order by makes the result comparable with kInRange, which is in id order. The helper is
  // called as testing::Ids because this member hides its name.
  std::vector<double> Ids(const std::string& where) {
    return testing::Ids(*db_, Expand(macros_, "select id from t where " + where + " order by id"));
  }
  sqlengine::Macros macros_;
};

// The text range alone would let wrong rows through: '2024-03-01T22:30:00' sorts after '2024-03-01
// 23:00:00' because 'T' follows the space, so only julianday() removes row 1 there. The last
// column is an expression whose inner comma must not split the macro's argument in two.
TEST_F(SqliteDialectTest, FilterReturnsTheRowsOfTheRangeForEveryTextForm) {
  for (const char* column :
       {"own", "iso", "isoz", "frac", "declared", "strftime('%Y-%m-%dT%H:%M:%SZ', declared)"}) {
    SCOPED_TRACE(column);
    EXPECT_EQ(Ids(fmt::format("$__timeFilter({})", column)), kInRange);
    EXPECT_EQ(Ids(fmt::format("$__timeFrom({0}) AND $__timeTo({0})", column)), kInRange);
  }
  EXPECT_EQ(Ids("$__unixEpochFilter(epoch)"), kInRange);
}

// An index on the bare column can't serve a condition on julianday(column); the plain text
// comparison beside it is what SQLite can search by.
TEST_F(SqliteDialectTest, FilterKeepsTheIndexInUse) {
  for (const char* index : {"own", "declared"}) {
    SCOPED_TRACE(index);
    const std::string plan =
        PlanText(*db_, Expand(macros_, fmt::format("explain query plan select id from t where "
                                                   "$__timeFilter({})",
                                                   index)));
    // id is neither in the index nor the table's primary key, so the plan says USING INDEX. If the
    // index covered the query, it would say USING COVERING INDEX and this text would not match.
    EXPECT_THAT(plan, HasSubstr(fmt::format("USING INDEX t_{}", index))) << plan;
  }
}

TEST_F(SqliteDialectTest, GroupBucketAndEpochBucket) {
  // The macro yields hour, day, month and year as columns 1 to 4, so ordering by 4, 3, 2, 1 sorts
  // by time across midnight. By hour alone, 0 and 1 would come before 22 and 23.
  auto grouped = Frame(*db_, Expand(macros_,
                                    "select $__timeGroup(declared, hour), count(*) as n from t "
                                    "group by $__timeGroup(declared, hour) order by 4, 3, 2, 1"));
  ASSERT_NE(grouped, nullptr);
  EXPECT_EQ(grouped->Rows(), 4u);
  EXPECT_EQ(Numbers(*grouped, 0), (std::vector<double>{22, 23, 0, 1}));

  // The filter leaves rows 2 and 3, at 23:30 and 00:30, so each hourly bucket holds one row and
  // its average is that row's id.
  auto buckets = Frame(*db_, Expand(macros_,
                                    "select $__timeBucket(own, '1h') as time, avg(v) as v from t "
                                    "where $__timeFilter(own) group by 1 order by 1"));
  ASSERT_NE(buckets, nullptr);
  // SQLite has no time type of its own: the bucket is its text form.
  EXPECT_EQ(buckets->At(0, 0), data::Value(std::optional<std::string>("2024-03-01 23:00:00")));
  EXPECT_EQ(buckets->At(0, 1), data::Value(std::optional<std::string>("2024-03-02 00:00:00")));
  EXPECT_EQ(Numbers(*buckets, 1), (std::vector<double>{2, 3}));

  auto epochs = Frame(*db_, Expand(macros_,
                                   "select $__unixEpochBucket(epoch, 1h) as b from t where "
                                   "$__unixEpochFilter(epoch) order by 1"));
  ASSERT_NE(epochs, nullptr);
  // Row 2's 1709335800 is 1800 seconds past the hour and goes down to 1709334000; row 3 likewise
  // goes from 1709339400 to 1709337600.
  EXPECT_EQ(Numbers(*epochs, 0), (std::vector<double>{1709334000, 1709337600}));
}

// The dialect comes from the connection (SQL_DBMS_NAME), or from the "dialect" setting.
TEST_F(SqliteDialectTest, DetectedFromTheConnectionOrForced) {
  EXPECT_THAT(Expand(macros_, "$__timeFilter(ts)"), HasSubstr("julianday(ts)"));
  EXPECT_EQ(Expand(PoolMacroTable(*db_, R"({"dialect":"generic"})"), "$__timeFilter(ts)"),
            "ts >= '2024-03-01T23:00:00Z' AND ts <= '2024-03-02T01:00:00Z'");
  // The setting wins over the connection, which is still SQLite. The text is only expanded and not
  // run, so neither the MySQL function nor a ts column has to exist.
  EXPECT_EQ(Expand(PoolMacroTable(*db_, R"({"dialect":"mysql"})"), "$__timeGroup(ts, year)"),
            "year(ts)");
}

}  // namespace
}  // namespace orbiq::plugin
