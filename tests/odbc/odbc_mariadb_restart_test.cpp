// A MariaDB server restarted under a pool (a server of the test's own): an idle connection to
// the old server is found dead before its statement is sent, and the query goes on with a new
// connection to the new one.
#include <gtest/gtest.h>

#include "odbc_test_util.h"
#include "private_mariadb.h"

namespace orbiq::odbc {
namespace {

using namespace testing;

// Past the window, as after any pause of a dashboard: the connection is pinged first.
TEST(MariadbRestart, IdleConnectionsToTheOldServerAreReplaced) {
  ORBIQ_REQUIRE_MARIADB();
  testsupport::PrivateMariadb server;
  ASSERT_TRUE(server.Started());
  ConnectionOptions options;
  options.directExecutionWindow = core::Clock::duration::zero();
  auto pool =
      sqldb::OpenDB(std::make_shared<Driver>(std::move(options)), server.ConnectionString());
  ASSERT_EQ(OneValue(*pool, "select 41 + 1"), data::Value(int64_t{42}));
  ASSERT_EQ(pool->IdleCount(), 1u);
  ASSERT_TRUE(server.Restart());
  EXPECT_EQ(OneValue(*pool, "select 41 + 1"), data::Value(int64_t{42}));
  EXPECT_EQ(pool->OpenCount(), 1u) << "the connection to the old server was dropped";
  EXPECT_FALSE(pool->Close());
}

}  // namespace
}  // namespace orbiq::odbc
