// The layer under the driver manager's own connection pool (odbcinst.ini's [ODBC] Pooling=Yes, as
// an operator may configure it), on psqlODBC against the test PostgreSQL server. unixODBC then
// keeps every disconnected connection and hands it out again to a later connect with the same
// connection string, the abandoned ones included, whatever state they are in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "odbc/internal/environment_handle.h"
#include "odbc_test_util.h"
#include "sqldb/abandonment.h"

namespace orbiq::odbc {
namespace {

using namespace testing;
using testsupport::PostgresConnectionString;

// Points unixODBC at a copy of the system's odbcinst.ini with pooling on, before this process
// makes its first ODBC call (a test environment is set up while only the main thread runs).
class DriverManagerPoolingEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("orbiq-dm-pool-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::ifstream system("/etc/odbcinst.ini");
    std::ofstream copy(dir_ / "odbcinst.ini");
    copy << "[ODBC]\nPooling=Yes\n\n" << system.rdbuf();
    ::setenv("ODBCSYSINI", dir_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

 private:
  std::filesystem::path dir_;
};

[[maybe_unused]] ::testing::Environment* const kPooling =
    ::testing::AddGlobalTestEnvironment(new DriverManagerPoolingEnvironment);

class DriverManagerPoolTest : public testsupport::PostgresDatabaseTest {
 protected:
  void SetUp() override {
    PostgresDatabaseTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_TRUE(EnvironmentHandle().ok());
    ASSERT_TRUE(DriverManagerPools());
  }

  // Runs `sql` on the pool under an operation that is abandoned before its rows are closed, as
  // a query whose driver call outlived its deadline; returns its first value.
  data::Value RunAbandoned(const std::string& sql) {
    auto abandonment = std::make_shared<sqldb::Abandonment>();
    auto rows = db_->Query(sqldb::WithAbandonment(core::Context::Background(), abandonment), sql);
    EXPECT_TRUE(rows.ok()) << rows.error().message();
    if (!rows.ok()) return data::Null{};
    std::vector<data::Value> row(1);
    EXPECT_TRUE((*rows)->Next());
    EXPECT_FALSE((*rows)->Scan(row));
    abandonment->Raise();
    EXPECT_FALSE((*rows)->Close());
    EXPECT_EQ(db_->OpenCount(), 0u) << "the pool closes an abandoned connection";
    return row[0];
  }
  Table Rows(std::string_view sql) {
    auto sets = ReadAll(*db_, sql);
    EXPECT_TRUE(sets.ok()) << sets.error().message();
    return sets.ok() ? sets->front().rows : Table{};
  }
};

// The driver manager hands the abandoned connection out again (the same server session), but
// outside the transaction its operation left open.
TEST_F(DriverManagerPoolTest, AbandonedConnectionComesBackOutsideItsTransaction) {
  const data::Value pid =
      RunAbandoned("begin; create temp table orbiq_abandoned(a int); select pg_backend_pid()");
  EXPECT_EQ(Rows("select pg_backend_pid(), count(*) from pg_class where relname = "
                 "'orbiq_abandoned'"),
            (Table{{pid, int64_t{0}}}))
      << "another session, or the abandoned transaction left open";
}

}  // namespace
}  // namespace orbiq::odbc
