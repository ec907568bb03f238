// The SQLite ODBC driver through the plugin's own path (newDatasource, then QueryData), in its
// default mode and in step mode (StepAPI=1, named by the data source: its blocks are gathered
// from one-row fetches on a forward-only cursor): the row limit holds at the edge of a block of
// 1024 rows, with a value longer than its buffer in the block's last row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/new_datasource.h"
#include "support/databases.h"

namespace orbiq::plugin {
namespace {

class DriverDefaultsSqlite : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<testsupport::TestDirectory>("orbiq-driver-defaults");
    db_ = testsupport::OpenOdbcPool(testsupport::SqliteConnectionString(file()));
    // 8 + 65 bytes of bound buffers a row: blocks of 1024 rows.
    testsupport::Exec(*db_, "create table t(id bigint, s varchar(16))");
    testsupport::Exec(*db_,
                      "insert into t with recursive c(x) as (select 1 union all select x + 1 "
                      "from c where x < 2048) select x, 's' || x from c");
    testsupport::Exec(*db_, "update t set s = '" + longValue() + "' where id = 1024");
  }
  void TearDown() override {
    if (db_) {
      EXPECT_FALSE(db_->Close());
    }
  }
  std::string file() const { return (dir_->path() / "t.db").string(); }
  static std::string longValue() { return std::string(3000, 'x'); }

  // The one answer of a table query of `sql` on a data source with `entries` in its settings.
  backend::DataResponse query(const std::string& entries, const std::string& sql) {
    backend::DataSourceInstanceSettings s;
    s.UID = "driver-defaults-sqlite";
    s.JSONData = R"({"rowLimit":1024,"driver":"SQLite3","settings":[)" + entries +
                 R"({"name":"Database","value":")" + file() + R"("}]})";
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

  std::unique_ptr<testsupport::TestDirectory> dir_;
  std::shared_ptr<sqldb::DB> db_;
};

TEST_F(DriverDefaultsSqlite, RowLimitAtTheEdgeOfABlock) {
  const std::string cut = "Results have been limited to 1024 because the SQL row limit was reached";
  struct Case {
    int rows;
    std::vector<std::string> wantNotices;
  };
  const Case cases[] = {{1024, {}}, {1025, {cut}}, {2048, {cut}}};
  for (const std::string entries : {"", R"({"name":"StepAPI","value":"1"},)"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(entries + std::to_string(c.rows));
      const backend::DataResponse dr = query(
          entries, "select id, s from t where id <= " + std::to_string(c.rows) + " order by id");
      ASSERT_FALSE(dr.Error) << dr.Error.message();
      ASSERT_EQ(dr.Frames.size(), 1u);
      const data::Frame& frame = *dr.Frames[0];
      ASSERT_EQ(frame.Rows(), 1024u);
      EXPECT_EQ(frame.Fields[0]->FloatAt(0).value(), 1);
      EXPECT_EQ(frame.Fields[0]->FloatAt(1023).value(), 1024);
      EXPECT_EQ(frame.Fields[1]->At(1022), data::Value(std::optional<std::string>("s1023")));
      EXPECT_EQ(frame.Fields[1]->At(1023), data::Value(std::optional<std::string>(longValue())));
      std::vector<std::string> notices;
      if (frame.Meta) {
        for (const auto& n : frame.Meta->Notices) notices.push_back(n.Text);
      }
      EXPECT_EQ(notices, c.wantNotices);
    }
  }
}

}  // namespace
}  // namespace orbiq::plugin
