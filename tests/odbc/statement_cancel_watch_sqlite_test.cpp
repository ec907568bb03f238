// StatementCancelWatch on a plain SQLite ODBC statement: a context that is already done when the
// watch is made (its deadline passed between the layer's check and SQLExecute) sends no cancel
// while the owner is between calls, and still stops the statement once the driver runs it.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/context.h"
#include "odbc/statement_cancel_watch.h"
#include "support/databases.h"

namespace orbiq::odbc {
namespace {

class StatementCancelWatchConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<testsupport::TestDirectory>("orbiq-cancel-watch");
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    std::string cs = testsupport::SqliteConnectionString(dir_->path() / "test.db");
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()),
                                               SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_);
  }
  void TearDown() override {
    SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }

  std::unique_ptr<testsupport::TestDirectory> dir_;
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

TEST_F(StatementCancelWatchConcurrencyTest,
       ContextDoneBeforeTheStatementBeginsStopsItOnlyOnceItRuns) {
  // Counting to two billion takes minutes: only a cancel ends it in time.
  std::string sql =
      "with recursive c(x) as (select 1 union all select x+1 from c where x < 2000000000) "
      "select count(*) from c";
  ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(stmt_, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS)));
  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  cancel();
  // A last resort, so that a failing test ends instead of counting for minutes.
  std::atomic<bool> executed{false};
  std::thread backstop([&] {
    for (int i = 0; i < 300 && !executed; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!executed) SQLCancel(stmt_);
  });

  const auto start = std::chrono::steady_clock::now();
  SQLRETURN rc;
  {
    StatementCancelWatch watch(ctx, stmt_);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(watch.Fired()) << "a cancel while no call runs would race the owner's next call";
    rc = watch.Run([this] { return SQLExecute(stmt_); });
    EXPECT_TRUE(watch.Fired());
  }
  const auto took = std::chrono::steady_clock::now() - start;
  executed = true;
  backstop.join();

  EXPECT_FALSE(SQL_SUCCEEDED(rc));
  EXPECT_LT(took, std::chrono::seconds(10));
}

}  // namespace
}  // namespace orbiq::odbc
