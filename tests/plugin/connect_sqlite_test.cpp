/*
 * Opens a SQLite database through Connect with settings given as JSON, runs one query on the
 * returned pool and checks that the database file now exists on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "plugin/connect.h"

namespace orbiq::plugin {
namespace {

TEST(ConnectSqlite, OpensAWorkingPool) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() /
             ("orbiq-connect-sqlite-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  backend::DataSourceInstanceSettings s;
  auto file = (dir / "connect.db").string();
  s.JSONData = R"({"driver":"SQLite3","timeout":"5","settings":[{"name":"Database","value":")" +
               file + R"("}]})";
  sqlengine::ConnectResult r = Connect(s);
  ASSERT_NE(r.db, nullptr);
  EXPECT_FALSE(r.err) << r.err.message();
  // The checking ping let go of the pool before it answered: the pool closes with its caller.
  EXPECT_EQ(r.db.use_count(), 1);
  auto rows = r.db->Query(core::Context::Background(), "select 41 + 1");
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  std::vector<data::Value> row(1);
  ASSERT_TRUE((*rows)->Next());
  // Scan returns an error that is true only when set, so false here means success.
  ASSERT_FALSE((*rows)->Scan(row));
  EXPECT_EQ(row[0], data::Value(int64_t{42}));
  EXPECT_FALSE((*rows)->Close());
  EXPECT_FALSE(r.db->Close());
  EXPECT_TRUE(std::filesystem::exists(file));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orbiq::plugin
