// The MySQL dialect on MariaDB in a data source's zone, on pools opened as the adapter opens
// them. DATETIME values are walls of the zone; a TIMESTAMP column shows the session's walls,
// which the connection sets to the zone where the server knows it (the test server has no zone
// tables, so a named zone leaves the server's own). The filters select exactly the rows whose
// wall, read in the zone, lies in the range (daylight-saving gaps and overlaps included), and
// $__timeBucket gives the wall of the zone at which the bucket's instant starts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zone_test_util.h"

namespace orbiq::plugin {
namespace {

using namespace testing;
using ::testing::HasSubstr;

class MariadbZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ExpectProcessZoneNewYork();
    ORBIQ_REQUIRE_MARIADB();
    table_ = TestTable("zone_");
  }
  void TearDown() override {
    if (db_) {
      EXPECT_FALSE(db_->Close());
    }
  }
  // A pool of the data source with the case's rows, their walls in dt and ts.
  void Open(const ZoneCase& c) {
    if (db_) {
      EXPECT_FALSE(db_->Close());
    }
    settings_ = testsupport::ServerSettings({.server = testsupport::TestServer::Mariadb,
                                             .members = R"("timeout":"10",)" + TimezoneMember(c)});
    db_ = ConnectPool(settings_);
    ASSERT_NE(db_, nullptr);
    Exec("drop table if exists " + table_);
    Exec("create table " + table_ +
         "(id int, dt datetime(3), ts timestamp(3) null, index(dt), index(ts))");
    for (const ZoneRow& r : c.rows) {
      Exec(fmt::format("insert into {} values ({}, '{}', '{}')", table_, r.id, r.wall, r.wall));
    }
  }
  std::string Scalar(const std::string& sql) {
    auto f = Frame(*db_, sql);
    return f ? Texts(*f, 0).at(0) : "";
  }
  void Exec(const std::string& sql) { testsupport::Exec(*db_, sql); }
  std::vector<double> Select(const std::string& condition) {
    return Ids(*db_, fmt::format("select id from {} where {} order by id", table_, condition));
  }

  std::string table_;
  backend::DataSourceInstanceSettings settings_;
  std::shared_ptr<sqldb::DB> db_;
};

TEST_F(MariadbZoneTest, TheSessionTakesTheZoneWhereTheServerKnowsIt) {
  Open(kFixedOffset);
  EXPECT_EQ(Scalar("select @@session.time_zone"), "+05:30");
  Open(kUTC);
  EXPECT_EQ(Scalar("select @@session.time_zone"), "+00:00");
  Open(kBerlin);
  ASSERT_EQ(Scalar("select convert_tz('2000-01-01', '+00:00', 'Europe/Berlin')"), "")
      << "the test server has no zone tables";
  EXPECT_EQ(Scalar("select @@session.time_zone"), Scalar("select @@global.time_zone"));
}

TEST_F(MariadbZoneTest, FiltersSelectTheRowsWhoseWallReadsInTheRange) {
  for (const ZoneCase* c : {&kBerlin, &kFixedOffset, &kUTC, &kProcessZone}) {
    SCOPED_TRACE(c->timezone ? c->timezone : "process zone");
    Open(*c);
    const auto macros = ZoneMacros(*db_, settings_);
    for (const char* column : {"dt", "ts"}) {
      ExpectZoneSelection(*c, c->rows, macros, column,
                          [&](const std::string& w) { return Select(w); });
    }
  }
}

// A filter of two wall ranges (a gap's walls and those an hour later) is a range access on the
// column's index.
TEST_F(MariadbZoneTest, FilterKeepsTheIndexUsable) {
  Open(kBerlin);
  const auto macros = ZoneMacros(*db_, settings_);
  const std::string plan =
      PlanText(*db_, ExpandFor(macros,
                               fmt::format("explain select id from {} force index (dt) where "
                                           "$__timeFilter(dt)",
                                           table_),
                               kBerlin.ranges[2]));
  EXPECT_THAT(plan, HasSubstr("range | dt | dt")) << plan;
}

TEST_F(MariadbZoneTest, BucketsAreTheZonesWallsOfTheirStart) {
  for (const ZoneCase* c : {&kBerlin, &kFixedOffset, &kProcessZone}) {
    SCOPED_TRACE(c->timezone ? c->timezone : "process zone");
    Open(*c);
    const auto macros = ZoneMacros(*db_, settings_);
    auto f = Frame(*db_, ExpandFor(macros,
                                   fmt::format("select id, date_format($__timeBucket(dt, '1h'), "
                                               "'%Y-%m-%d %H:%i:%s') from {} order by id",
                                               table_),
                                   c->span));
    ASSERT_NE(f, nullptr);
    std::vector<std::string> want;
    for (const ZoneRow& r : c->rows) want.push_back(r.bucketWall);
    EXPECT_EQ(Texts(*f, 1), want);
  }
}

}  // namespace
}  // namespace orbiq::plugin
