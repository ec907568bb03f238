// The engine's time series on MariaDB through Connector/ODBC: DATETIME walls of the data source's
// zone (bucketed by the plugin's own reading of the zone) and decimal epoch buckets, filled.
#include "server_data_source.h"
#include "support/databases.h"
#include "time_series_engine.h"

namespace orbiq::sqlengine {
namespace {

using namespace testing;
using testsupport::Env;

class MariadbTimeSeriesTest : public ::testing::Test, public TimeSeriesDatabase {
 protected:
  void SetUp() override {
    ORBIQ_REQUIRE_MARIADB();
    db_ = testsupport::OpenOdbcPool(testsupport::MariadbConnectionString());
    ASSERT_NE(db_, nullptr);
  }
  void TearDown() override {
    if (db_) {
      EXPECT_FALSE(db_->Close());
    }
  }
  void Exec(const std::string& sql) override { testsupport::Exec(*db_, sql); }
  backend::DataSourceInstanceSettings Settings(const std::string& members) override {
    return testsupport::ServerSettings(
        {.server = testsupport::TestServer::Mariadb,
         .uid = "mariadb",
         .members = R"("timeout":"10",)" + (members.empty() ? "" : members + ",")});
  }
  std::string Columns() override {
    return "ts datetime, epoch bigint, host varchar(8), cpu double";
  }

  std::shared_ptr<sqldb::DB> db_;
};

TEST_F(MariadbTimeSeriesTest, EveryFillMode) { ExpectEveryFillMode(*this); }
TEST_F(MariadbTimeSeriesTest, EpochSecondsAndMilliseconds) {
  ExpectEpochSecondsAndMilliseconds(*this);
}
TEST_F(MariadbTimeSeriesTest, ATimeThatIsNoTime) { ExpectATimeThatIsNoTime(*this); }
TEST_F(MariadbTimeSeriesTest, DaylightSavingDay) { ExpectDaylightSavingDay(*this); }
TEST_F(MariadbTimeSeriesTest, FillErrors) { ExpectFillErrors(*this); }

}  // namespace
}  // namespace orbiq::sqlengine
