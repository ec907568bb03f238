// The SQLite dialect in a data source's zone: times stored as text without an offset are walls
// of the zone, texts with "Z" or an offset their own instants; the time filters select exactly
// the rows whose instant lies in the range (daylight-saving gaps and overlaps included), an
// index on the column stays in use, and $__timeBucket gives text that reads back as the bucket's
// instant.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zone_test_util.h"

namespace orbiq::plugin {
namespace {

using namespace testing;
using ::testing::HasSubstr;

// The rows with texts of their own instants: "Z", "+00:00" and offsets, the first pass of
// Berlin's repeated hour among them.
const std::vector<ZoneRow> kInstantRows = {
    {21, "2024-03-31T01:30:00Z", "2024-03-31T01:30:00Z", nullptr},
    {22, "2024-03-31T03:30:00+02:00", "2024-03-31T01:30:00Z", nullptr},
    {23, "2024-10-27T01:30:00.250Z", "2024-10-27T01:30:00.250Z", nullptr},
    {24, "2024-10-27T02:30:00+01:00", "2024-10-27T01:30:00Z", nullptr},
    {25, "2024-10-27T02:30:00+02:00", "2024-10-27T00:30:00Z", nullptr},
    {26, "2024-03-31 00:30:00+00:00", "2024-03-31T00:30:00Z", nullptr},
};

class SqliteZoneTest : public testsupport::SqliteDatabaseTest {
 protected:
  void SetUp() override {
    ExpectProcessZoneNewYork();
    SqliteDatabaseTest::SetUp();
    Exec("create table t(id integer, ts text)");
    Exec("create index t_ts on t(ts)");
  }
  // Each wall in SQLite's own form (id) and in ISO 8601 with "T" (id + 100).
  std::vector<ZoneRow> Insert(const ZoneCase& c, bool withInstants = false) {
    std::vector<ZoneRow> rows;
    for (const ZoneRow& r : c.rows) {
      Exec(fmt::format("insert into t values ({}, '{}')", r.id, r.wall));
      std::string iso = std::string(r.wall).replace(10, 1, "T");
      Exec(fmt::format("insert into t values ({}, '{}')", r.id + 100, iso));
      rows.push_back(r);
      rows.push_back({r.id + 100, r.wall, r.instant, r.bucketWall});
    }
    if (withInstants) {
      for (const ZoneRow& r : kInstantRows) {
        Exec(fmt::format("insert into t values ({}, '{}')", r.id, r.wall));
        rows.push_back(r);
      }
    }
    return rows;
  }
  std::vector<double> Select(const std::string& condition) {
    return testing::Ids(*db_, "select id from t where " + condition + " order by id");
  }
};

TEST_F(SqliteZoneTest, FiltersSelectTheRowsWhoseInstantIsInTheRange) {
  for (const ZoneCase* c : {&kBerlin, &kFixedOffset, &kUTC, &kProcessZone}) {
    SCOPED_TRACE(c->timezone ? c->timezone : "process zone");
    Exec("delete from t");
    const std::vector<ZoneRow> rows = Insert(*c, c == &kBerlin);
    const auto macros = ZoneMacros(*db_, ZoneSettings(*c));
    ExpectZoneSelection(*c, rows, macros, "ts", [&](const std::string& w) { return Select(w); });
  }
}

TEST_F(SqliteZoneTest, FilterKeepsTheIndexInUse) {
  Insert(kBerlin);
  const auto macros = ZoneMacros(*db_, R"({"timezone":"Europe/Berlin"})");
  // A range whose walls in Berlin and in UTC overlap (one text range) and one where they do not.
  for (const ZoneRange& range :
       {kBerlin.ranges[1], ZoneRange{"2024-06-01T12:00:00Z", "2024-06-01T12:05:00Z"}}) {
    SCOPED_TRACE(range.from);
    const std::string plan = PlanText(
        *db_,
        ExpandFor(macros, "explain query plan select id from t where $__timeFilter(ts)", range));
    EXPECT_THAT(plan, HasSubstr("USING INDEX t_ts")) << plan;
    EXPECT_THAT(plan, ::testing::Not(HasSubstr("SCAN t"))) << plan;
  }
}

// A bare date at the lower bound's midnight is that instant, and the text range holds it.
TEST_F(SqliteZoneTest, ADateAloneAtTheRangesStart) {
  Exec("insert into t values (1, '2024-03-02'), (2, '2024-03-01')");
  const ZoneRange range{"2024-03-01T23:00:00Z", "2024-03-02T01:00:00Z"};
  EXPECT_EQ(Select(ExpandFor(ZoneMacros(*db_, R"({"timezone":"Europe/Berlin"})"),
                             "$__timeFilter(ts)", range)),
            (std::vector<double>{1}));
  const ZoneRange utcMidnight{"2024-03-02T00:00:00Z", "2024-03-02T01:00:00Z"};
  EXPECT_EQ(Select(ExpandFor(ZoneMacros(*db_, R"({"timezone":"UTC"})"), "$__timeFilter(ts)",
                             utcMidnight)),
            (std::vector<double>{1}));
}

// The bucket is ISO 8601 in UTC, the start of the hour of the row's instant; in UTC it keeps
// SQLite's own form.
TEST_F(SqliteZoneTest, BucketsReadBackAsTheirInstants) {
  const std::vector<ZoneRow> rows = Insert(kBerlin, true);
  auto frame =
      Frame(*db_, ExpandFor(ZoneMacros(*db_, R"({"timezone":"Europe/Berlin"})"),
                            "select id, $__timeBucket(ts, '1h') from t order by id", kBerlin.span));
  ASSERT_NE(frame, nullptr);
  std::vector<std::string> want;
  for (double id : Numbers(*frame, 0)) {
    for (const ZoneRow& r : rows) {
      if (r.id != id) continue;
      const core::Time t = ParseTime(r.instant);
      const int64_t hour = t.UnixSeconds() - ((t.UnixSeconds() % 3600) + 3600) % 3600;
      want.push_back(core::Time::FromUnix(hour).FormatRFC3339());
    }
  }
  EXPECT_EQ(Texts(*frame, 1), want);

  Exec("delete from t");
  Insert(kUTC);
  auto utc =
      Frame(*db_, ExpandFor(ZoneMacros(*db_, R"({"timezone":"UTC"})"),
                            "select $__timeBucket(ts, '1h') from t where id < 100 order by id",
                            kUTC.span));
  ASSERT_NE(utc, nullptr);
  EXPECT_EQ(Texts(*utc, 0),
            (std::vector<std::string>{"2024-06-01 19:00:00", "2024-06-01 20:00:00"}));
}

}  // namespace
}  // namespace orbiq::plugin
