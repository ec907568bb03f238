// The psqlODBC defaults on the test cluster, through the plugin's own path (newDatasource, then
// QueryData): a SELECT is read through a server-side cursor and never prepared on the server,
// a data source that names an attribute keeps its own value, and the row limit holds at the
// bound of the cursor's slices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/new_datasource.h"
#include "server_data_source.h"
#include "support/databases.h"

namespace orbiq::plugin {
namespace {

using testsupport::Env;

// The test cluster's data source with `entries` added to its settings list and `top` to the
// settings object (e.g. "\"rowLimit\":5,").
backend::DataSourceInstanceSettings dataSource(const std::string& entries,
                                               const std::string& top = "") {
  return testsupport::ServerSettings(
      {.uid = "driver-defaults", .entries = entries, .members = top});
}

// The one answer of a table query of `sql`, or a test failure.
backend::DataResponse query(const backend::DataSourceInstanceSettings& s, const std::string& sql) {
  auto ds = newDatasource(core::Context::Background(), s);
  EXPECT_TRUE(ds.ok()) << ds.error().message();
  if (!ds.ok()) return {};
  backend::QueryDataRequest req;
  req.PluginContext.DataSourceInstanceSettings =
      std::make_shared<backend::DataSourceInstanceSettings>(s);
  backend::DataQuery q;
  q.RefID = "A";
  q.JSON = R"({"rawSql":")" + sql + R"(","format":1})";
  req.Queries.push_back(q);
  auto res = (*ds)->QueryData(core::Context::Background(), req);
  EXPECT_TRUE(res.ok());
  if (!res.ok()) return {};
  return res->Responses.at("A");
}

std::vector<std::string> notices(const data::Frame& frame) {
  std::vector<std::string> out;
  if (frame.Meta) {
    for (const auto& n : frame.Meta->Notices) out.push_back(n.Text);
  }
  return out;
}

// What the server saw: whether the statement ran inside psqlODBC's cursor declaration, and how
// many statements the session had prepared while it ran.
TEST(DriverDefaultsPostgres, TheDataSourcesOwnAttributesWinOverTheDefaults) {
  ORBIQ_REQUIRE_POSTGRES();
  // The pattern is split so that the statement's own text does not match it.
  const std::string sql =
      "SELECT CASE WHEN current_query() LIKE '%cursor with ' || 'hold for%' THEN 1 ELSE 0 END "
      "AS in_cursor, (SELECT count(*) FROM pg_prepared_statements) AS prepared";
  struct Case {
    std::string entries;
    double inCursor, prepared;
  };
  const Case cases[] = {
      {"", 1, 0},
      {R"({"name":"UseDeclareFetch","value":"0"},)", 0, 0},
      {R"({"name":"b6","value":"0"},{"name":"useserversideprepare","value":"1"},)", 0, 1},
      {R"({"name":"UseDeclareFetch","value":"0"},{"name":"C8","value":"1","secure":false},)", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    const backend::DataResponse dr = query(dataSource(c.entries), sql);
    ASSERT_FALSE(dr.Error) << dr.Error.message();
    ASSERT_EQ(dr.Frames.size(), 1u);
    const data::Frame& frame = *dr.Frames[0];
    ASSERT_EQ(frame.Rows(), 1u);
    EXPECT_EQ(frame.Fields[0]->FloatAt(0).value(), c.inCursor);
    EXPECT_EQ(frame.Fields[1]->FloatAt(0).value(), c.prepared);
  }
}

// The limit equal to the cursor's slice of 10,000 rows: exactly one slice, one slice and a row,
// and two whole slices; and a slice of the data source's own size across the limit.
TEST(DriverDefaultsPostgres, RowLimitAtTheCursorsSlices) {
  ORBIQ_REQUIRE_POSTGRES();
  const std::string cut =
      "Results have been limited to 10000 because the SQL row limit was reached";
  struct Case {
    std::string entries;
    int rows;
    size_t wantRows;
    std::vector<std::string> wantNotices;
  };
  const std::vector<Case> cases = {
      {"", 10000, 10000, {}},
      {"", 10001, 10000, {cut}},
      {"", 20000, 10000, {cut}},
      {R"({"name":"Fetch","value":"3333"},)", 10000, 10000, {}},
      {R"({"name":"Fetch","value":"3333"},)", 10001, 10000, {cut}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries + std::to_string(c.rows));
    const backend::DataResponse dr =
        query(dataSource(c.entries, R"("rowLimit":10000,)"),
              "SELECT x FROM generate_series(1, " + std::to_string(c.rows) + ") x");
    ASSERT_FALSE(dr.Error) << dr.Error.message();
    ASSERT_EQ(dr.Frames.size(), 1u);
    const data::Frame& frame = *dr.Frames[0];
    ASSERT_EQ(frame.Rows(), c.wantRows);
    EXPECT_EQ(frame.Fields[0]->FloatAt(0).value(), 1);
    EXPECT_EQ(frame.Fields[0]->FloatAt(c.wantRows - 1).value(), static_cast<double>(c.wantRows));
    EXPECT_EQ(notices(frame), c.wantNotices);
  }
}

}  // namespace
}  // namespace orbiq::plugin
