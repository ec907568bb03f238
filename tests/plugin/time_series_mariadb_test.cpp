// The engine's time series on MariaDB through Connector/ODBC: DATETIME walls of the data source's
// zone (bucketed by the plugin's own reading of the zone) and decimal epoch buckets, filled.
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
    backend::DataSourceInstanceSettings s;
    s.UID = "mariadb";
    s.JSONData = fmt::format(R"({{"driver":"MariaDB Unicode","timeout":"10","settings":[)"
                             R"({{"name":"Server","value":"{}"}},{{"name":"Port","value":"{}"}},)"
                             R"({{"name":"Database","value":"{}"}},{{"name":"Uid","value":"{}"}},)"
                             R"({{"name":"Pwd","secure":true}}],{}}})",
                             Env("ORBIQ_MARIADB_HOST"), Env("ORBIQ_MARIADB_PORT"),
                             Env("ORBIQ_MARIADB_DATABASE"), Env("ORBIQ_MARIADB_USER"), members);
    s.DecryptedSecureJSONData["Pwd"] = Env("ORBIQ_MARIADB_PASSWORD");
    return s;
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
