// The PostgreSQL dialect in a data source's zone, on pools opened as the adapter opens them: the
// session's TimeZone is the data source's, timestamp values are its walls and timestamptz
// values instants, the time filters select exactly the rows whose instant lies in the range
// (daylight-saving gaps and overlaps included), and $__timeBucket starts at the instants of the
// interval's multiples from the Unix epoch in UTC.
#include <gtest/gtest.h>

#include "zone_test_util.h"

namespace orbiq::plugin {
namespace {

using namespace testing;

class PostgresZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ExpectProcessZoneNewYork();
    ORBIQ_REQUIRE_POSTGRES();
    table_ = TestTable("zone_");
  }
  void TearDown() override {
    if (db_) {
      EXPECT_FALSE(db_->Close());
    }
  }
  backend::DataSourceInstanceSettings Settings(const ZoneCase& c) {
    return testsupport::ServerSettings({.members = R"("timeout":"10",)" + TimezoneMember(c)});
  }
  // A pool of the data source with the case's rows: ts their walls, tz their instants.
  void Open(const ZoneCase& c) {
    if (db_) {
      EXPECT_FALSE(db_->Close());
    }
    settings_ = Settings(c);
    db_ = ConnectPool(settings_);
    ASSERT_NE(db_, nullptr);
    Exec("drop table if exists " + table_);
    Exec("create table " + table_ + "(id int, ts timestamp, tz timestamptz)");
    for (const ZoneRow& r : c.rows) {
      Exec(fmt::format("insert into {} values ({}, '{}', '{}')", table_, r.id, r.wall, r.instant));
    }
  }
  std::string SessionZone() {
    auto f = Frame(*db_, "select current_setting('TimeZone')");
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

TEST_F(PostgresZoneTest, TheSessionTakesTheDataSourcesZone) {
  struct Case {
    const ZoneCase* zone;
    const char* session;
  };
  // An offset is the ISO one: five and a half hours east is "<+05:30>-05:30" in POSIX terms.
  for (Case c : {Case{&kBerlin, "Europe/Berlin"}, Case{&kFixedOffset, "<+05:30>-05:30"},
                 Case{&kUTC, "UTC"}}) {
    SCOPED_TRACE(c.session);
    Open(*c.zone);
    EXPECT_EQ(SessionZone(), c.session);
  }
}

// Without a setting the zone is the process's; New York has no name the session could take, so
// the session keeps the server's (and the README says to name the zone).
TEST_F(PostgresZoneTest, WithoutASettingTheSessionKeepsTheServersZone) {
  Open(kProcessZone);
  auto server = Frame(*db_, "select reset_val from pg_settings where name = 'TimeZone'");
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(SessionZone(), Texts(*server, 0).at(0));
}

TEST_F(PostgresZoneTest, FiltersSelectTheRowsWhoseInstantIsInTheRange) {
  for (const ZoneCase* c : {&kBerlin, &kFixedOffset, &kUTC}) {
    SCOPED_TRACE(c->timezone);
    Open(*c);
    const auto macros = ZoneMacros(*db_, settings_);
    for (const char* column : {"ts", "tz"}) {
      ExpectZoneSelection(*c, c->rows, macros, column,
                          [&](const std::string& w) { return Select(w); });
    }
  }
}

TEST_F(PostgresZoneTest, BucketsStartAtMultiplesFromTheEpochInUTC) {
  for (const ZoneCase* c : {&kBerlin, &kFixedOffset}) {
    SCOPED_TRACE(c->timezone);
    Open(*c);
    const auto macros = ZoneMacros(*db_, settings_);
    for (const char* column : {"ts", "tz"}) {
      SCOPED_TRACE(column);
      // Seconds since the epoch: what the bucket is, whatever the zone it is shown in.
      auto f = Frame(*db_, ExpandFor(macros,
                                     fmt::format("select id, extract(epoch from $__timeBucket({}, "
                                                 "'1h')) from {} order by id",
                                                 column, table_),
                                     c->span));
      ASSERT_NE(f, nullptr);
      std::vector<double> want;
      for (const ZoneRow& r : c->rows) {
        const int64_t s = ParseTime(r.instant).UnixSeconds();
        want.push_back(static_cast<double>(s - ((s % 3600) + 3600) % 3600));
      }
      EXPECT_EQ(Numbers(*f, 1), want);
    }
  }
}

}  // namespace
}  // namespace orbiq::plugin
