// The real databases of the sqlite, postgres and mariadb suites: a SQLite file in a folder of the
// test's own, the test PostgreSQL cluster named by the ORBIQ_PG_* variables, the test MariaDB
// server named by the ORBIQ_MARIADB_* variables, pools over the "odbc" driver and the fixtures
// built from them. Without ORBIQ_PG_PORT (ORBIQ_MARIADB_PORT) a PostgreSQL (MariaDB) test skips,
// except in CI (CI=true), where a missing database fails it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "odbc/odbc_driver.h"
#include "sqldb/db.h"

namespace orbiq::testsupport {

inline std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Why the PostgreSQL suites cannot run here, or "" when they can.
inline std::string PostgresMissing() {
  return Env("ORBIQ_PG_PORT").empty() ? "ORBIQ_PG_PORT is not set" : "";
}

// In a test body or SetUp: skips without the test cluster, or fails in CI.
#define ORBIQ_REQUIRE_POSTGRES()                                                      \
  do {                                                                                \
    if (std::string why = ::orbiq::testsupport::PostgresMissing(); !why.empty()) {    \
      if (::orbiq::testsupport::Env("CI") == "true") GTEST_FAIL() << why << " in CI"; \
      GTEST_SKIP() << why;                                                            \
    }                                                                                 \
  } while (0)

// Why the MariaDB suites cannot run here, or "" when they can.
inline std::string MariadbMissing() {
  return Env("ORBIQ_MARIADB_PORT").empty() ? "ORBIQ_MARIADB_PORT is not set" : "";
}

#define ORBIQ_REQUIRE_MARIADB()                                                       \
  do {                                                                                \
    if (std::string why = ::orbiq::testsupport::MariadbMissing(); !why.empty()) {     \
      if (::orbiq::testsupport::Env("CI") == "true") GTEST_FAIL() << why << " in CI"; \
      GTEST_SKIP() << why;                                                            \
    }                                                                                 \
  } while (0)

// MariaDB Connector/ODBC on the test server over TCP. OPTION=67108864 lets one statement text
// hold several statements (several result sets).
inline std::string MariadbConnectionString(std::string_view extra = "") {
  return "Driver=MariaDB Unicode;Server=" + Env("ORBIQ_MARIADB_HOST") +
         ";Port=" + Env("ORBIQ_MARIADB_PORT") + ";Database=" + Env("ORBIQ_MARIADB_DATABASE") +
         ";Uid=" + Env("ORBIQ_MARIADB_USER") + ";Pwd=" + Env("ORBIQ_MARIADB_PASSWORD") +
         ";OPTION=67108864;" + std::string(extra);
}

// psqlODBC on the test cluster. CommLog/Debug off: the driver's registration turns its log files
// on. BoolsAsChar=0 makes booleans arrive as SQL_BIT instead of text.
inline std::string PostgresConnectionString(std::string_view extra = "") {
  return "Driver=PostgreSQL Unicode;Server=" + Env("ORBIQ_PG_HOST") +
         ";Port=" + Env("ORBIQ_PG_PORT") + ";Database=" + Env("ORBIQ_PG_DATABASE") +
         ";Uid=" + Env("ORBIQ_PG_USER") + ";Pwd=" + Env("ORBIQ_PG_PASSWORD") +
         ";CommLog=0;Debug=0;BoolsAsChar=0;" + std::string(extra);
}

inline std::string SqliteConnectionString(const std::filesystem::path& file) {
  return "Driver=SQLite3;Database=" + file.string() + ";";
}

// A pool over the registered "odbc" driver.
inline std::shared_ptr<sqldb::DB> OpenOdbcPool(const std::string& connectionString) {
  odbc::Register();
  auto db = sqldb::Open("odbc", connectionString);
  EXPECT_TRUE(db.ok());
  return db.ok() ? *db : nullptr;
}

// Runs a statement that gives no result set (or one that is dropped); any other failure fails
// the test.
inline void Exec(sqldb::DB& db, std::string_view sql) {
  auto rows = db.Query(core::Context::Background(), sql);
  if (!rows.ok()) {
    EXPECT_EQ(rows.error().message(), "Stmt did not create a result set") << sql;
  }
}

// An empty folder named after the running test, removed with the object.
class TestDirectory {
 public:
  explicit TestDirectory(std::string_view prefix) {
    path_ = std::filesystem::temp_directory_path() /
            (std::string(prefix) + "-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TestDirectory() { std::filesystem::remove_all(path_); }
  TestDirectory(const TestDirectory&) = delete;
  TestDirectory& operator=(const TestDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A pool on a fresh SQLite file.
class SqliteDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<TestDirectory>("orbiq-sqlite");
    db_ = OpenOdbcPool(SqliteConnectionString(dir_->path() / "test.db"));
    ASSERT_NE(db_, nullptr);
  }
  void TearDown() override {
    if (db_) {
      EXPECT_FALSE(db_->Close());
    }
    dir_.reset();
  }
  void Exec(std::string_view sql) { testsupport::Exec(*db_, sql); }

  std::unique_ptr<TestDirectory> dir_;
  std::shared_ptr<sqldb::DB> db_;
};

// A pool on the test cluster.
class PostgresDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORBIQ_REQUIRE_POSTGRES();
    db_ = OpenOdbcPool(PostgresConnectionString());
    ASSERT_NE(db_, nullptr);
  }
  void TearDown() override {
    if (db_) {
      EXPECT_FALSE(db_->Close());
    }
  }
  void Exec(std::string_view sql) { testsupport::Exec(*db_, sql); }

  std::shared_ptr<sqldb::DB> db_;
};

// A pool on the test MariaDB server.
class MariadbDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORBIQ_REQUIRE_MARIADB();
    db_ = OpenOdbcPool(MariadbConnectionString());
    ASSERT_NE(db_, nullptr);
  }
  void TearDown() override {
    if (db_) {
      EXPECT_FALSE(db_->Close());
    }
  }
  void Exec(std::string_view sql) { testsupport::Exec(*db_, sql); }

  std::shared_ptr<sqldb::DB> db_;
};

}  // namespace orbiq::testsupport
