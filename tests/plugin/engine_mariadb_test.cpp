// The engine over the test MariaDB server through MariaDB Connector/ODBC (ORBIQ_MARIADB_*
// variables; skipped without them, failed in CI): queries with the MySQL dialect's macros, values
// that the driver cannot convert, health with a good and a refused login.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugin/new_datasource.h"
#include "server_data_source.h"
#include "support/databases.h"
#include "support/engine_fakes.h"

namespace orbiq::sqlengine {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using testsupport::Env;

class MariadbEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { ORBIQ_REQUIRE_MARIADB(); }
  // The password is a secure entry, as a configured data source keeps it.
  static backend::DataSourceInstanceSettings settings(const std::string& password) {
    return testsupport::ServerSettings(
        {.server = testsupport::TestServer::Mariadb, .uid = "maria", .password = password});
  }
  LogCapture log_;
};

TEST_F(MariadbEngineTest, TimeSeriesWithTheDialectsMacrosAndOddValues) {
  const auto s = settings(Env("ORBIQ_MARIADB_PASSWORD"));
  auto ds = plugin::newDatasource(core::Context::Background(), s);
  ASSERT_TRUE(ds.ok()) << ds.error().message();
  auto admin = testsupport::OpenOdbcPool(testsupport::MariadbConnectionString());
  ASSERT_NE(admin, nullptr);
  testsupport::Exec(*admin, "drop table if exists engine_readings");
  testsupport::Exec(*admin,
                    "create table engine_readings(ts datetime, host varchar(8), v double, "
                    "d date)");
  // 08:59 lies before the range (09:00 to 10:00 UTC); the zero date is an odd value on its own.
  testsupport::Exec(*admin,
                    "set statement sql_mode='' for insert into engine_readings values "
                    "('2024-03-01 08:59:00', 'a', 9, '2024-03-01'), "
                    "('2024-03-01 09:01:00', 'a', 1, '0000-00-00'), "
                    "('2024-03-01 09:02:00', 'b', 2, '2024-03-01'), "
                    "('2024-03-01 09:31:00', 'a', 3, '2024-03-01')");
  auto res = (*ds)->QueryData(
      core::Context::Background(),
      requestFor(
          s,
          {
              dataQuery(
                  "TS",
                  R"J({"rawSql":"SELECT $__timeBucket(ts, '30m') AS time, host, avg(v) AS v FROM engine_readings WHERE $__timeFilter(ts) GROUP BY 1, 2 ORDER BY 1, 2"})J"),
              dataQuery(
                  "D",
                  R"J({"rawSql":"SELECT d FROM engine_readings WHERE $__timeFrom(ts) ORDER BY ts","format":1})J"),
              dataQuery("E", R"({"rawSql":"SELECT * FROM no_such_table"})"),
          }));
  ASSERT_TRUE(res.ok());
  const auto& ts = res->Responses.at("TS");
  ASSERT_FALSE(ts.Error) << ts.Error.message();
  const data::Frame& wide = *ts.Frames[0];
  EXPECT_EQ(wide.Meta->Type.str(), "timeseries-wide");
  ASSERT_EQ(wide.Fields.size(), 3u);  // time, v{host=a}, v{host=b}
  ASSERT_EQ(wide.Rows(), 2u);         // the buckets 09:00 and 09:30
  // The wide frame's time field is not nullable.
  EXPECT_EQ(wide.At(0, 0), data::Value(data::Time::FromLocal(2024, 3, 1, 9)));
  EXPECT_EQ(wide.At(1, 0), data::Value(std::optional<double>(1)));
  EXPECT_EQ(wide.At(2, 1), data::Value(std::optional<double>()));

  const auto& d = res->Responses.at("D");
  ASSERT_FALSE(d.Error) << d.Error.message();
  EXPECT_EQ(d.Frames[0]->Rows(), 3u);
  ASSERT_EQ(d.Frames[0]->Meta->Notices.size(), 1u);
  EXPECT_EQ(d.Frames[0]->Meta->Notices[0].Text,
            "1 values of column \"d\" could not be converted and are null");

  const auto& failed = res->Responses.at("E");
  EXPECT_THAT(failed.Error.message(), StartsWith("error querying the database: "));
  EXPECT_THAT(failed.Error.message(), HasSubstr("no_such_table"));
  EXPECT_FALSE(admin->Close());
}

TEST_F(MariadbEngineTest, HealthWithAGoodAndARefusedLogin) {
  backend::CheckHealthRequest req;
  for (const std::string& password : {Env("ORBIQ_MARIADB_PASSWORD"), std::string("wrong")}) {
    SCOPED_TRACE(password);
    const auto s = settings(password);
    auto ds = plugin::newDatasource(core::Context::Background(), s);
    ASSERT_TRUE(ds.ok()) << "a fast refusal still gives a pool";
    req.PluginContext.DataSourceInstanceSettings =
        std::make_shared<backend::DataSourceInstanceSettings>(s);
    auto health = (*ds)->CheckHealth(core::Context::Background(), req);
    if (password == "wrong") {
      ASSERT_FALSE(health.ok());
      EXPECT_THAT(health.error().message(), HasSubstr("Access denied for user"));
    } else {
      ASSERT_TRUE(health.ok()) << health.error().message();
      EXPECT_EQ(health->Message, "Data source is working");
    }
  }
}

}  // namespace
}  // namespace orbiq::sqlengine
