// The layer on the SQLite ODBC driver, on a database file in a temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "odbc_test_util.h"

namespace orbiq::odbc {
namespace {

using namespace testing;
using core::Time;

class SqliteTest : public testsupport::SqliteDatabaseTest {
 protected:
  // The test's database as the driver reads it by default (the whole result at once), and in
  // step mode (StepAPI=1: one row at a time, on a forward-only cursor that cannot go back).
  std::vector<std::shared_ptr<sqldb::DB>> BothModes() {
    return {db_, OpenOdbcPool(testsupport::SqliteConnectionString(dir_->path() / "test.db") +
                              "StepAPI=1;")};
  }
  Table Rows(std::string_view sql, const std::vector<data::Value>& args = {}) {
    auto sets = ReadAll(*db_, sql, args);
    EXPECT_TRUE(sets.ok()) << (sets.ok() ? "" : sets.error().message());
    if (!sets.ok() || sets->empty()) return {};
    return sets->front().rows;
  }
};

TEST_F(SqliteTest, ValuesByTypeFamily) {
  Exec(
      "create table t(i integer, si smallint, ti tinyint, b bigint, n numeric(10,2), r real, "
      "d double, vc varchar(16), tx text, bl blob, bt bit, dt date, tm time, ts timestamp)");
  Exec(
      "insert into t values(-7, 12, 3, 9007199254740993, 12.5, 1.25, -2.5e300, 'héllo', "
      "'long text', x'00ff10', 1, '2024-02-29', '23:59:58', '2024-03-01 09:30:05.25')");
  Exec(
      "insert into t values(null, null, null, null, null, null, null, null, null, null, null, "
      "null, null, null)");
  Table rows = Rows("select * from t");
  ASSERT_EQ(rows.size(), 2u);
  const std::vector<data::Value> want = {
      int64_t{-7},
      int64_t{12},
      int64_t{3},
      int64_t{9007199254740993},
      12.5,
      1.25,
      -2.5e300,
      Bytes("héllo"),
      Bytes("long text"),
      std::string("\\x00ff10"),  // binary as hex text
      true,
      Time::FromLocal(2024, 2, 29),
      Time::FromLocal(1970, 1, 1, 23, 59, 58),
      Time::FromLocal(2024, 3, 1, 9, 30, 5, 250000000),
  };
  ASSERT_EQ(rows[0].size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[0][i], want[i]);
    EXPECT_EQ(rows[1][i], data::Value(data::Null{}));
  }
}

// The driver calls INTEGER columns, literals and integer expressions SQL_INTEGER (32 bits) but
// holds 64-bit values in them: each comes back whole.
TEST_F(SqliteTest, IntegersAreReadWhole) {
  Exec("create table t(id integer primary key, i integer, si smallint, b bigint)");
  for (size_t k = 0; k < IntegerBounds().size(); ++k) {
    const std::string v = std::to_string(IntegerBounds()[k]);
    Exec("insert into t values(" + std::to_string(k) + ", " + v + ", " + v + ", " + v + ")");
  }
  const struct {
    std::string sql;
    Table want;
  } cases[] = {
      {SelectEachBound(), BoundsRow()},
      {"select i from t order by id", BoundsColumn()},
      {"select si from t order by id", BoundsColumn()},
      {"select b from t order by id", BoundsColumn()},
      {"select i + 0 from t order by id", BoundsColumn()},
      {"select max(i), min(i), 1500000000 * 2, -(1 << 62) * 2, length(x'00') << 40 from t",
       {{INT64_MAX, INT64_MIN, int64_t{3000000000}, INT64_MIN, int64_t{1} << 40}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Rows(c.sql), c.want);
  }
}

// With a data source zone, values without one are its wall times (one in the hour skipped in
// spring counts on from before the gap, one in the hour repeated in autumn is the later instant),
// and time parameters are written as its wall times.
TEST_F(SqliteTest, TimesAreWallTimesOfTheDataSourceZone) {
  Exec("create table z(id integer, ts timestamp, d date, t time)");
  Exec(
      "insert into z values (1, '2024-03-01 09:30:00', '2024-07-01', '23:59:58'), "
      "(2, '2024-03-31 02:30:00', null, null), (3, '2024-10-27 02:30:00', null, null)");
  auto pool =
      ZonedPool(testsupport::SqliteConnectionString(dir_->path() / "test.db"), "Europe/Berlin");
  auto sets = ReadAll(*pool, "select ts, d, t from z order by id");
  ASSERT_TRUE(sets.ok()) << sets.error().message();
  const data::Value null = data::Null{};
  EXPECT_EQ(sets->front().rows,
            (Table{{UtcAt(2024, 3, 1, 8, 30, 0, 3600), UtcAt(2024, 6, 30, 22, 0, 0, 7200),
                    UtcAt(1970, 1, 1, 22, 59, 58, 3600)},
                   {UtcAt(2024, 3, 31, 1, 30, 0, 7200), null, null},
                   {UtcAt(2024, 10, 27, 1, 30, 0, 3600), null, null}}));
  EXPECT_EQ(OneValue(*pool, "select cast(? as text)", {Time::FromUTC(2024, 3, 1, 8, 30)}),
            Bytes("2024-03-01 09:30:00.000"));
  EXPECT_FALSE(pool->Close());
}

TEST(SqliteSecrets, ConnectFailuresHideThem) {
  // A file in a folder that does not exist, which the driver may not create.
  const std::string missing = (std::filesystem::temp_directory_path() /
                               ("orbiq-secret-folder-" + std::to_string(::getpid())) / "x.db")
                                  .string();
  ExpectSecretsHidden({
      {"Database", missing, "Driver=SQLite3;Database=" + missing + ";NoCreat=1;", false},
  });
}

TEST_F(SqliteTest, ColumnNamesAndDescriptions) {
  auto rows = db_->Query(core::Context::Background(), "select 1 as one, 'x' as \"Two words\"");
  ASSERT_TRUE(rows.ok());
  auto names = (*rows)->Columns();
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, (std::vector<std::string>{"one", "Two words"}));
  auto types = (*rows)->ColumnTypes();
  ASSERT_TRUE(types.ok());
  ASSERT_EQ(types->size(), 2u);
  for (const auto& t : *types) {
    EXPECT_EQ(t.DatabaseTypeName, "");
    EXPECT_EQ(t.ScanType, sqldb::ScanKind::Any);
    EXPECT_FALSE(t.Nullable.has_value());
  }
  EXPECT_EQ((*types)[1].Name, "Two words");
}

TEST_F(SqliteTest, LongAndOverlongValuesAreReadWhole) {
  // SQLite does not enforce declared lengths, so a varchar(4) cell may outgrow its buffer.
  Exec("create table t(id integer, short varchar(4), big text, raw blob)");
  const std::string big(300000, 'z');
  Exec("insert into t values(1, 'abcdefghijklmnopqrstuvwxyz', '" + big + "', zeroblob(70000))");
  Exec("insert into t values(2, 'ab', 'b', x'01')");
  Table rows = Rows("select short, big, raw from t order by id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], Bytes("abcdefghijklmnopqrstuvwxyz"));
  EXPECT_EQ(rows[0][1], Bytes(big));
  std::string zeros = "\\x";
  for (int i = 0; i < 70000; ++i) zeros += "00";
  EXPECT_EQ(rows[0][2], data::Value(zeros));  // binary as hex text
  EXPECT_EQ(rows[1][0], Bytes("ab"));
  EXPECT_EQ(rows[1][1], Bytes("b"));
  EXPECT_EQ(rows[1][2], data::Value(std::string("\\x01")));
}

TEST_F(SqliteTest, ManyRowsInBlocks) {
  Exec("create table t(id integer, b bigint, d double, s varchar(16), tx text)");
  Exec(
      "insert into t with recursive c(x) as (select 1 union all select x+1 from c where x<5000) "
      "select x, x*1000000000, x/4.0, 'r' || x, 't' || x from c");
  // Text columns too: the driver cannot read single cells of a block (no SQL_GD_BLOCK). By
  // default its cursor is static, and a value that outgrows its buffer is fetched again at its
  // position; in step mode the cursor cannot go back to a row, so the blocks are gathered from
  // one-row fetches, in which such a value is read whole.
  struct Case {
    std::string_view sql;
    bool gatheredInStepMode;
  };
  const auto modes = BothModes();
  for (size_t mode = 0; mode < modes.size(); ++mode) {
    for (const Case& c : {Case{"select id, b, d from t order by id", false},
                          Case{"select id, s, tx from t order by id", true}}) {
      SCOPED_TRACE(std::string(c.sql) + (mode == 1 ? " in step mode" : ""));
      auto sets = ReadAll(*modes[mode], c.sql);
      ASSERT_TRUE(sets.ok()) << sets.error().message();
      const Table& rows = sets->front().rows;
      ASSERT_EQ(rows.size(), 5000u);
      for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i][0], data::Value(static_cast<int64_t>(i + 1)));
      }
      EXPECT_EQ(sets->front().stats.rowsetSize, 1024u);
      EXPECT_EQ(sets->front().stats.fetches, 5) << "5000 rows in blocks of 1024";
      EXPECT_EQ(sets->front().stats.gathered, c.gatheredInStepMode && mode == 1);
    }
  }
  auto sets = ReadAll(*db_, "select b, d, s, tx from t where id = 5000");
  ASSERT_TRUE(sets.ok());
  EXPECT_EQ(sets->front().rows,
            (Table{{int64_t{5000000000000}, 1250.0, Bytes("r5000"), Bytes("t5000")}}));
  // The driver knows its result's size before the first fetch: a hint for the frame's columns.
  auto rows = db_->Query(core::Context::Background(), "select id from t where id <= 3000");
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ((*rows)->ExpectedRows(), 3000);
}

// Why the plugin leaves step mode to the data source: there the driver calls every computed
// column VARCHAR before its first row, so counts and sums arrive as text. Declared columns keep
// their types.
TEST_F(SqliteTest, StepModeGivesComputedColumnsAsText) {
  Exec("create table t(id bigint)");
  Exec("insert into t values(41)");
  const std::string sql = "select id, count(*), id + 1 from t";
  const auto modes = BothModes();
  auto whole = ReadAll(*modes[0], sql);
  auto step = ReadAll(*modes[1], sql);
  ASSERT_TRUE(whole.ok() && step.ok());
  EXPECT_EQ(whole->front().rows, (Table{{int64_t{41}, int64_t{1}, int64_t{42}}}));
  EXPECT_EQ(step->front().rows, (Table{{int64_t{41}, Bytes("1"), Bytes("42")}}));
}

// Values longer than their buffer anywhere in a block (its first row, the middle, the first row
// of the next block, the last one), a 1 MB one among them: each comes back whole, through Scan
// and through ScanBlock, and every row around it keeps its own value.
TEST_F(SqliteTest, OverflowedValuesInABlockComeBackWhole) {
  Exec("create table t(id integer, s varchar(8), n integer)");
  Exec(
      "insert into t with recursive c(x) as (select 1 union all select x+1 from c where x<3000) "
      "select x, case when x % 7 = 0 then null else 's' || x end, x from c");
  const std::map<int, std::string> longValues = {{1, std::string(300, 'a')},
                                                 {700, std::string(1 << 20, 'm')},
                                                 {701, std::string(257, 'b')},
                                                 {1025, std::string(5000, 'c')},
                                                 // The buffer holds 39 bytes (8 characters of
                                                 // up to 4 bytes, and the terminator).
                                                 {2999, std::string(39, 'e')},
                                                 {3000, std::string(40, 'd')}};
  for (const auto& [id, value] : longValues) {
    Exec("update t set s = '" + value + "' where id = " + std::to_string(id));
  }
  auto want = [&](size_t i) -> data::Value {
    const int id = static_cast<int>(i + 1);
    if (auto it = longValues.find(id); it != longValues.end()) return Bytes(it->second);
    if (id % 7 == 0) return data::Null{};
    return Bytes("s" + std::to_string(id));
  };
  const std::string sql = "select id, s, n from t order by id";

  for (const auto& db : BothModes()) {
    auto sets = ReadAll(*db, sql);
    ASSERT_TRUE(sets.ok()) << sets.error().message();
    const Table& scanned = sets->front().rows;
    ASSERT_EQ(scanned.size(), 3000u);
    for (size_t i = 0; i < scanned.size(); ++i) {
      ASSERT_EQ(scanned[i][1], want(i)) << "row " << i + 1;
      ASSERT_EQ(scanned[i][2], data::Value(static_cast<int64_t>(i + 1))) << "row " << i + 1;
    }
    EXPECT_EQ(sets->front().stats.rowsetSize, 1024u);
    EXPECT_EQ(sets->front().stats.fetches, 3);

    auto rows = db->Query(core::Context::Background(), sql);
    ASSERT_TRUE(rows.ok());
    ASSERT_TRUE((*rows)->ReadsBlocks());
    size_t seen = 0;
    sqldb::RowBlock block;
    while (size_t moved = (*rows)->NextBlock(SIZE_MAX)) {
      ASSERT_FALSE((*rows)->ScanBlock(3, block));
      ASSERT_EQ(block.rows, moved);
      for (size_t r = 0; r < block.rows; ++r, ++seen) {
        ASSERT_EQ(sqldb::CellValue(block.columns[1], r), want(seen)) << "row " << seen + 1;
        ASSERT_EQ(sqldb::CellValue(block.columns[2], r),
                  data::Value(static_cast<int64_t>(seen + 1)));
      }
    }
    EXPECT_FALSE((*rows)->Err());
    EXPECT_EQ(seen, 3000u);
  }
}

// Rows wider than a block's budget come one per fetch; a value longer than its buffer is then
// read again on the fetched row itself.
TEST_F(SqliteTest, VeryWideRowsComeOneRowPerFetch) {
  std::string columns, values;
  for (int i = 0; i < 140; ++i) {
    columns += (i ? ", c" : "c") + std::to_string(i) + " varchar(1024)";
    values += (i ? ", 'v" : "'v") + std::to_string(i) + "'";
  }
  Exec("create table t(" + columns + ")");
  Exec("insert into t values(" + values + ")");
  Exec("insert into t values(" + values + ")");
  const std::string big(10000, 'w');
  Exec("update t set c139 = '" + big + "' where rowid = 2");
  auto sets = ReadAll(*db_, "select * from t order by rowid");
  ASSERT_TRUE(sets.ok()) << sets.error().message();
  const Table& rows = sets->front().rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][139], Bytes("v139"));
  EXPECT_EQ(rows[1][0], Bytes("v0"));
  EXPECT_EQ(rows[1][139], Bytes(big));
  EXPECT_EQ(sets->front().stats.rowsetSize, 1u);
  EXPECT_EQ(sets->front().stats.fetches, 2);
}

TEST_F(SqliteTest, ScanTwiceGivesTheSameRow) {
  auto rows = db_->Query(core::Context::Background(), "select 'abc', 5");
  ASSERT_TRUE(rows.ok());
  ASSERT_TRUE((*rows)->Next());
  std::vector<data::Value> a(2), b(2);
  ASSERT_FALSE((*rows)->Scan(a));
  ASSERT_FALSE((*rows)->Scan(b));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a[0], Bytes("abc"));
  std::vector<data::Value> wrong(1);
  EXPECT_EQ((*rows)->Scan(wrong).message(), "sql: expected 2 destination arguments in Scan, not 1");
  EXPECT_FALSE((*rows)->Next());
  EXPECT_FALSE((*rows)->NextResultSet());
}

TEST_F(SqliteTest, Arguments) {
  Table rows = Rows("select ?, ?, ?, ?, ?",
                    {data::Value(int64_t{42}), data::Value(std::string("text")), data::Value(2.5),
                     data::Value(data::Null{}), data::Value(std::optional<int32_t>())});
  ASSERT_EQ(rows.size(), 1u);
  // SQLite reports parameter columns by the value's own storage class.
  EXPECT_EQ(rows[0][3], data::Value(data::Null{}));
  EXPECT_EQ(rows[0][4], data::Value(data::Null{}));
}

TEST_F(SqliteTest, Errors) {
  struct Case {
    std::string sql;
    std::string message;
  };
  const Case cases[] = {
      {"selec 1", "SQLExecute: {HY000} [SQLite]near \"selec\": syntax error (1)"},
      {"select * from missing", "SQLPrepare: {HY000} [SQLite]no such table: missing (1)"},
      {"create table t(a)", "Stmt did not create a result set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto rows = db_->Query(core::Context::Background(), c.sql);
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error().message(), c.message);
  }
  // A failed statement leaves its connection usable.
  EXPECT_EQ(db_->IdleCount(), 1u);
  EXPECT_EQ(Rows("select 1").size(), 1u);
}

TEST_F(SqliteTest, DeadlineCancelsARunningStatement) {
  auto [ctx, cancel] =
      core::WithTimeout(core::Context::Background(), std::chrono::milliseconds(200));
  core::ScopedCancel scoped(cancel);
  auto start = std::chrono::steady_clock::now();
  auto sets = ReadAll(*db_,
                      "with recursive c(x) as (select 1 union all select x+1 from c "
                      "where x < 2000000000) select count(*) from c",
                      {}, ctx);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(sets.ok());
  EXPECT_TRUE(core::Is(sets.error(), core::ErrorDeadlineExceeded)) << sets.error().message();
  EXPECT_LT(took, std::chrono::seconds(5));
  // The connection went back to the pool and works.
  EXPECT_EQ(Rows("select 7").size(), 1u);
}

// Queries, pings and cancelled statements from many threads on one pool: each connection serves
// one statement at a time, and every cancel ends before its statement handle goes away. The
// deadlines vary, and half of the slow statements run on a second pool whose driver steps
// through the result while it fetches (StepAPI=1) and has their first row at once, so that
// deadlines pass before a statement, during SQLExecute and during a block fetch.
TEST_F(SqliteTest, ConcurrentQueriesPingsAndCancelsShareOnePool) {
  Exec("create table t(v integer)");
  Exec("insert into t values (1), (2), (3)");
  auto stepping =
      OpenOdbcPool(testsupport::SqliteConnectionString(dir_->path() / "test.db") + "StepAPI=1;");
  ASSERT_NE(stepping, nullptr);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        if (t % 3 == 2) {
          if (db_->Ping(core::Context::Background())) ++failures;
          continue;
        }
        if (t % 3 == 1) {
          auto [ctx, cancel] =
              core::WithTimeout(core::Context::Background(), std::chrono::milliseconds(1 + i % 8));
          core::ScopedCancel scoped(cancel);
          const bool fetching = i % 2 == 1;
          auto sets = ReadAll(fetching ? *stepping : *db_,
                              std::string("with recursive c(x) as (select 1 union all select x+1 "
                                          "from c where x < 100000000) ") +
                                  (fetching ? "select x from c where x = 1 or x % 50000000 = 0"
                                            : "select count(*) from c"),
                              {}, ctx);
          if (sets.ok() || !core::Is(sets.error(), core::ErrorDeadlineExceeded)) ++failures;
          continue;
        }
        auto sets = ReadAll(*db_, "select sum(v) from t");
        if (!sets.ok() || sets->front().rows != Table{{int64_t{6}}}) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(db_->IdleCount(), db_->OpenCount()) << "every connection came back";
  EXPECT_EQ(stepping->IdleCount(), stepping->OpenCount()) << "every connection came back";
  EXPECT_FALSE(stepping->Close());
}

TEST_F(SqliteTest, PingOpensAndKeepsAConnection) {
  EXPECT_FALSE(db_->Ping(core::Context::Background()));
  EXPECT_EQ(db_->IdleCount(), 1u);
  EXPECT_FALSE(db_->Ping(core::Context::Background()));
  EXPECT_EQ(db_->OpenCount(), 1u);
  EXPECT_FALSE(db_->Close());
  EXPECT_TRUE(core::Is(db_->Ping(core::Context::Background()), sqldb::ErrorDBClosed));
}

// Chosen during static initialization, before any thread could read the environment: a process
// finds it set before its first ODBC call.
TEST(SqliteDriver, ClientEncodingIsChosenBeforeMain) {
  EXPECT_STREQ(std::getenv("PGCLIENTENCODING"), "UTF8");
}

TEST(SqliteDriver, UnknownDriverNameFailsAtPing) {
  auto db = OpenOdbcPool("Driver=NoSuchDriver;");
  ASSERT_NE(db, nullptr);
  core::Error err = db->Ping(core::Context::Background());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message().rfind("SQLDriverConnect: {01000} [unixODBC][Driver Manager]", 0), 0u)
      << err.message();
}

}  // namespace
}  // namespace orbiq::odbc

namespace orbiq::odbc {
namespace {

TEST_F(SqliteTest, ConnectionNamesItsProductAndRefusesANul) {
  auto name = db_->DBMSName(core::Context::Background());
  ASSERT_TRUE(name.ok()) << name.error().message();
  EXPECT_EQ(*name, "SQLite");
  auto rows = db_->Query(core::Context::Background(), std::string_view("select 1\0 as a", 15));
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error().message(), "the query's SQL contains a NUL character");
}

}  // namespace
}  // namespace orbiq::odbc
