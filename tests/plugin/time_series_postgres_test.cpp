// The engine's time series on PostgreSQL through psqlODBC: timestamp walls in the session's zone
// (the data source's), date_bin buckets and numeric epoch buckets, filled.
#include "server_data_source.h"
#include "support/databases.h"
#include "time_series_engine.h"

namespace orbiq::sqlengine {
namespace {

using namespace testing;
using testsupport::Env;

// Runs the shared time series checks against a PostgreSQL server. Each test passes the fixture
// itself to an Expect function as a TimeSeriesDatabase, which supplies the SQL runner, the data
// source settings and the column types. Exec works on the pool that SetUp opens, so SetUp has to
// succeed first.
class PostgresTimeSeriesTest : public ::testing::Test, public TimeSeriesDatabase {
 protected:
  void SetUp() override {
    ORBIQ_REQUIRE_POSTGRES();
    db_ = testsupport::OpenOdbcPool(testsupport::PostgresConnectionString());
    ASSERT_NE(db_, nullptr);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp stops early, so db_ can still be null here.
    if (db_) {
      EXPECT_FALSE(db_->Close());
    }
  }
  void Exec(const std::string& sql) override { testsupport::Exec(*db_, sql); }
  backend::DataSourceInstanceSettings Settings(const std::string& members) override {
    // The member text ends in a comma either way: empty members give "timeout":"10", and "a":1
    // gives "timeout":"10","a":1, with no doubled comma.
    return testsupport::ServerSettings(
        {.server = testsupport::TestServer::Postgres,
         .uid = "postgres",
         .members = R"("timeout":"10",)" + (members.empty() ? "" : members + ",")});
  }
  std::string Columns() override {
    return "ts timestamp, epoch bigint, host text, cpu double precision";
  }

  std::shared_ptr<sqldb::DB> db_;
};

TEST_F(PostgresTimeSeriesTest, EveryFillMode) { ExpectEveryFillMode(*this); }
TEST_F(PostgresTimeSeriesTest, EpochSecondsAndMilliseconds) {
  ExpectEpochSecondsAndMilliseconds(*this);
}
TEST_F(PostgresTimeSeriesTest, ATimeThatIsNoTime) { ExpectATimeThatIsNoTime(*this); }
TEST_F(PostgresTimeSeriesTest, DaylightSavingDay) { ExpectDaylightSavingDay(*this); }
TEST_F(PostgresTimeSeriesTest, FillErrors) { ExpectFillErrors(*this); }

}  // namespace
}  // namespace orbiq::sqlengine
