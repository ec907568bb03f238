// The engine's time series on the SQLite ODBC driver, which hands every expression over as text:
// buckets, epoch numbers and averages arrive as text or numbers and still make a filled series.
#include "support/databases.h"
#include "time_series_engine.h"

namespace orbiq::sqlengine {
namespace {

using namespace testing;

class SqliteTimeSeriesTest : public ::testing::Test, public TimeSeriesDatabase {
 protected:
  void SetUp() override {
    file_ = dir_.path() / "readings.db";
    db_ = testsupport::OpenOdbcPool(testsupport::SqliteConnectionString(file_));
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
    s.UID = "sqlite";
    s.JSONData =
        fmt::format(R"({{"driver":"SQLite3","settings":[{{"name":"Database","value":"{}"}}],{}}})",
                    file_.string(), members);
    return s;
  }
  std::string Columns() override { return "ts TEXT, epoch INTEGER, host TEXT, cpu REAL"; }

  testsupport::TestDirectory dir_{"orbiq-time-series"};
  std::filesystem::path file_;
  std::shared_ptr<sqldb::DB> db_;
};

TEST_F(SqliteTimeSeriesTest, EveryFillMode) { ExpectEveryFillMode(*this); }
TEST_F(SqliteTimeSeriesTest, EpochSecondsAndMilliseconds) {
  ExpectEpochSecondsAndMilliseconds(*this);
}
TEST_F(SqliteTimeSeriesTest, ATimeThatIsNoTime) { ExpectATimeThatIsNoTime(*this); }
TEST_F(SqliteTimeSeriesTest, DaylightSavingDay) { ExpectDaylightSavingDay(*this); }
TEST_F(SqliteTimeSeriesTest, FillErrors) { ExpectFillErrors(*this); }

}  // namespace
}  // namespace orbiq::sqlengine
