// The layer on psqlODBC against the test PostgreSQL server (ORBIQ_PG_* variables).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "odbc_test_util.h"

namespace orbiq::odbc {
namespace {

using namespace testing;
using core::Time;

using testsupport::PostgresConnectionString;

class PostgresTest : public testsupport::PostgresDatabaseTest {
 protected:
  // Hands back the result as it is, so that tests can look at errors and fetch statistics. Tests
  // with a deadline pass their own context.
  core::Result<std::vector<ResultSet>> Sets(
      std::string_view sql, const core::Context& ctx = core::Context::Background()) {
    return ReadAll(*db_, sql, {}, ctx);
  }
  // For statements that should succeed; returns the first result set only. A failure is recorded
  // without stopping the test and gives an empty table, so callers assert the row count before
  // indexing.
  Table Rows(std::string_view sql) {
    auto sets = Sets(sql);
    EXPECT_TRUE(sets.ok()) << (sets.ok() ? "" : sets.error().message());
    if (!sets.ok() || sets->empty()) return {};
    return sets->front().rows;
  }
};

TEST_F(PostgresTest, ValuesByTypeFamily) {
  Table rows = Rows(
      "select 12::int2, -7::int4, 9007199254740993::int8, 12.25::numeric(10,2), 1.5::real, "
      "-2.5e300::float8, 'ab'::char(3), 'héllo €'::varchar(16), 'long text'::text, "
      "'\\x00ff10'::bytea, true, false, '2024-02-29'::date, '23:59:58'::time, "
      "'2024-03-01 09:30:05.123456'::timestamp, "
      "'0123abcd-4567-89ef-a0b1-c2d3e4f50617'::uuid");
  ASSERT_EQ(rows.size(), 1u);
  const std::vector<data::Value> want = {
      int64_t{12},
      int64_t{-7},
      int64_t{9007199254740993},
      12.25,
      1.5,
      -2.5e300,
      Bytes("ab "),
      Bytes("héllo €"),
      Bytes("long text"),
      std::string("\\x00ff10"),  // binary as hex text
      true,
      false,
      Time::FromLocal(2024, 2, 29),
      Time::FromLocal(1970, 1, 1, 23, 59, 58),
      Time::FromLocal(2024, 3, 1, 9, 30, 5, 123456000),
      std::string("0123abcd-4567-89ef-a0b1-c2d3e4f50617"),
  };
  ASSERT_EQ(rows[0].size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[0][i], want[i]);
  }
}

TEST_F(PostgresTest, IntegersAreReadWhole) {
  std::string array = "array[";
  for (int64_t v : IntegerBounds()) array += std::to_string(v) + ",";
  array.back() = ']';
  const std::string column = "unnest(" + array + "::int8[]) with ordinality u(x, n) order by n";
  const struct {
    std::string sql;
    Table want;
  } cases[] = {
      {SelectEachBound(), BoundsRow()},
      {"select x from " + column, BoundsColumn()},
      {"select x + 0 from " + column, BoundsColumn()},
      {"select 2147483647::int4, (-2147483648)::int4, 32767::int2, 1500000000::int4 * 2::int8",
       {{int64_t{2147483647}, int64_t{-2147483648}, int64_t{32767}, int64_t{3000000000}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Rows(c.sql), c.want);
  }
}

// With a data source zone, values without one are its wall times (one in the hour skipped in
// spring counts on from before the gap, one in the hour repeated in autumn is the later instant),
// and time parameters are written as its wall times.
TEST_F(PostgresTest, TimesAreWallTimesOfTheDataSourceZone) {
  auto pool = ZonedPool(PostgresConnectionString(), "Europe/Berlin");
  // psqlODBC hands a timestamptz over as a wall time of the session's zone: with the session in
  // the data source's zone, it is the value's own instant.
  const std::string session = "set timezone to 'Europe/Berlin'; ";
  const std::vector<OneValueCase> cases = {
      {"select '2024-03-01 09:30:00'::timestamp", UtcAt(2024, 3, 1, 8, 30, 0, 3600)},
      {"select '2024-03-31 02:30:00'::timestamp", UtcAt(2024, 3, 31, 1, 30, 0, 7200)},
      {"select '2024-10-27 02:30:00'::timestamp", UtcAt(2024, 10, 27, 1, 30, 0, 3600)},
      {"select '2024-07-01'::date", UtcAt(2024, 6, 30, 22, 0, 0, 7200)},
      {"select '23:59:58'::time", UtcAt(1970, 1, 1, 22, 59, 58, 3600)},
      {session + "select '2024-03-01 11:00:00+00'::timestamptz", UtcAt(2024, 3, 1, 11, 0, 0, 3600)},
      {session + "select '2024-07-01 11:00:00+00'::timestamptz", UtcAt(2024, 7, 1, 11, 0, 0, 7200)},
      {"select cast(?::timestamp as text)", Bytes("2024-03-01 09:30:00")},
  };
  ExpectOneValues(*pool, cases);
  EXPECT_FALSE(pool->Close());
}

// psqlODBC and libpq quote the host, port, database and user they were given.
TEST(PostgresSecrets, ConnectFailuresHideThem) {
  ORBIQ_REQUIRE_POSTGRES();
  using testsupport::Env;
  auto with = [](std::string server, std::string port, std::string database, std::string user,
                 std::string password) {
    return "Driver=PostgreSQL Unicode;Server=" + server + ";Port=" + port +
           ";Database=" + database + ";Uid=" + user + ";Pwd=" + password + ";CommLog=0;Debug=0;";
  };
  const std::string server = Env("ORBIQ_PG_HOST"), port = Env("ORBIQ_PG_PORT"),
                    database = Env("ORBIQ_PG_DATABASE"), user = Env("ORBIQ_PG_USER"),
                    password = Env("ORBIQ_PG_PASSWORD");
  ExpectSecretsHidden({
      {"Server", "Orbiq-Secret-Host.invalid",
       with("orbiq-secret-host.invalid", port, database, user, password), true},
      {"Port", "1023", with(server, "1023", database, user, password), true},
      {"Database", "orbiq_secret_database",
       with(server, port, "orbiq_secret_database", user, password), true},
      {"Uid", "orbiq_secret_user", with(server, port, database, "orbiq_secret_user", password),
       true},
      {"Pwd", "orbiq-secret-password", with(server, port, database, user, "orbiq-secret-password"),
       false},
  });
}

TEST_F(PostgresTest, Nulls) {
  Table rows = Rows(
      "select null::int4, null::int8, null::float8, null::numeric, null::text, null::bytea, "
      "null::bool, null::date, null::time, null::timestamp, null::uuid, null");
  ASSERT_EQ(rows.size(), 1u);
  // Every type, and the untyped null at the end, must give the same Null and not an empty or zero
  // value of its type.
  for (const auto& cell : rows[0]) EXPECT_EQ(cell, data::Value(data::Null{}));
}

TEST_F(PostgresTest, ManyRowsWithLongAndShortText) {
  // Every column is bound and comes in blocks; a text value longer than its buffer is read
  // again within the block (SQLSetPos, SQLGetData).
  auto sets = Sets(
      "select x::int8, x / 4.0::float8, 'r' || x, repeat('t', x % 50), "
      "'2024-01-01'::timestamp + x * interval '1 second', "
      "case when x % 3 = 0 then null else x end, "
      "case when x % 999 = 0 then repeat('L', 100000 + x) else 's' || x end "
      "from generate_series(1, 5000) x");
  ASSERT_TRUE(sets.ok()) << sets.error().message();
  EXPECT_EQ(sets->front().stats.rowsetSize, 1024u) << "psqlODBC reads cells within a block";
  EXPECT_EQ(sets->front().stats.fetches, 5);
  const Table& rows = sets->front().rows;
  ASSERT_EQ(rows.size(), 5000u);
  for (int64_t x = 1; x <= 5000; ++x) {
    const auto& row = rows[static_cast<size_t>(x - 1)];
    ASSERT_EQ(row[0], data::Value(x));
    ASSERT_EQ(row[1], data::Value(static_cast<double>(x) / 4.0));
    ASSERT_EQ(row[2], Bytes("r" + std::to_string(x)));
    ASSERT_EQ(row[3], Bytes(std::string(static_cast<size_t>(x % 50), 't')));
    ASSERT_EQ(row[4], data::Value(Time::FromLocal(2024, 1, 1, 0, 0, static_cast<int>(x))));
    if (x % 3 == 0) {
      ASSERT_EQ(row[5], data::Value(data::Null{}));
    } else {
      ASSERT_EQ(row[5], data::Value(static_cast<int64_t>(x)));
    }
    ASSERT_EQ(row[6], x % 999 == 0 ? Bytes(std::string(100000 + static_cast<size_t>(x), 'L'))
                                   : Bytes("s" + std::to_string(x)));
  }
}

TEST_F(PostgresTest, LongValuesInPieces) {
  // json is described with a short default length, so its bound buffer overflows.
  Table rows = Rows(
      "select repeat('x', 200000), decode(repeat('ff', 100000), 'hex'), "
      "('[' || repeat('1,', 1000) || '1]')::json");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], Bytes(std::string(200000, 'x')));
  // Each byte turns into two hex digits, so 100000 bytes become 200002 characters with the prefix.
  std::string hex = "\\x";
  for (int i = 0; i < 100000; ++i) hex += "ff";
  EXPECT_EQ(rows[0][1], data::Value(hex));
  std::string json = "[";
  for (int i = 0; i < 1000; ++i) json += "1,";
  EXPECT_EQ(rows[0][2], Bytes(json + "1]"));
}

TEST_F(PostgresTest, MultipleResultSets) {
  // Statements without a result set before and between the sets are passed over.
  auto sets = Sets(
      "set application_name to 'orbiq'; select 1 as a; set search_path to public; "
      "select 'x' as b, 2.5::float8 as c");
  ASSERT_TRUE(sets.ok()) << sets.error().message();
  ASSERT_EQ(sets->size(), 2u);
  EXPECT_EQ((*sets)[0].columns, std::vector<std::string>{"a"});
  EXPECT_EQ((*sets)[0].rows, (Table{{int64_t{1}}}));
  EXPECT_EQ((*sets)[1].columns, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ((*sets)[1].rows, (Table{{Bytes("x"), 2.5}}));
}

TEST_F(PostgresTest, Errors) {
  struct Case {
    std::string sql;
    std::string message;
  };
  const Case cases[] = {
      {"selec 1",
       "SQLExecute: {42601} ERROR: syntax error at or near \"selec\";\nError while preparing "
       "parameters"},
      {"create temp table t(a int)", "Stmt did not create a result set"},
      {"set application_name to 'orbiq'; create temp table u(a int)",
       "Stmt did not create a result set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto rows = db_->Query(core::Context::Background(), c.sql);
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error().message(), c.message);
  }
  EXPECT_EQ(Rows("select 1").size(), 1u);
}

TEST_F(PostgresTest, DeadlineCancelsTheBackend) {
  auto [ctx, cancel] =
      core::WithTimeout(core::Context::Background(), std::chrono::milliseconds(300));
  core::ScopedCancel scoped(cancel);
  auto start = std::chrono::steady_clock::now();
  auto sets = Sets("select pg_sleep(30), 'orbiq-deadline-marker'", ctx);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(sets.ok());
  EXPECT_EQ(sets.error().message(), "context deadline exceeded");
  EXPECT_TRUE(core::Is(sets.error(), core::ErrorDeadlineExceeded));
  EXPECT_LT(took, std::chrono::seconds(5));
  // The server is no longer running the statement, and the pooled connection still works.
  Table running = Rows(
      "select count(*)::int4 from pg_stat_activity where state = 'active' and "
      "query like '%orbiq-deadline-' || 'marker%'");
  EXPECT_EQ(running, (Table{{int64_t{0}}}));
  EXPECT_EQ(db_->OpenCount(), 1u);
}

TEST_F(PostgresTest, BrokenConnectionIsReplaced) {
  Table pid = Rows("select pg_backend_pid()");
  ASSERT_EQ(pid.size(), 1u);
  auto other = OpenOdbcPool(PostgresConnectionString());
  auto killed = ReadAll(
      *other, "select pg_terminate_backend(" + std::to_string(std::get<int64_t>(pid[0][0])) + ")");
  ASSERT_TRUE(killed.ok());
  EXPECT_FALSE(other->Close());
  // psqlODBC reports the lost server as HY000, not 08S01: that query fails, but the dead
  // connection is dropped and the next query runs on a new one.
  auto first = Sets("select pg_backend_pid()");
  ASSERT_FALSE(first.ok());
  EXPECT_NE(first.error().message().find("terminating connection due to administrator command"),
            std::string::npos)
      << first.error().message();
  EXPECT_EQ(db_->OpenCount(), 0u);
  Table again = Rows("select pg_backend_pid()");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0][0], pid[0][0]);
}

// Left to derive the client encoding from the locale, psqlODBC calls setlocale(LC_CTYPE, "")
// on every connect: the whole process's character type follows the environment, and two
// connects at once read a locale name that the other call has just freed.
TEST_F(PostgresTest, ConnectingLeavesTheProcessLocaleAlone) {
  const char* previous = std::getenv("LC_ALL");
  // Copied because setenv may invalidate the pointer from getenv. An empty optional records that
  // the variable was unset, which differs from set but empty when it is restored.
  const std::optional<std::string> savedLcAll =
      previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("LC_ALL", "C.UTF-8", 1);  // what a locale-following driver would switch to
  // With a null locale, setlocale only queries. The name is copied since a later call may
  // overwrite the returned buffer.
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  auto pool = OpenOdbcPool(PostgresConnectionString());
  // Kept in a variable and asserted only after the cleanup: a failed ASSERT returns at once and
  // would leave the changed locale and LC_ALL to later tests.
  const bool connected = ReadAll(*pool, "select 1").ok();
  EXPECT_FALSE(pool->Close());
  const std::string after = std::setlocale(LC_CTYPE, nullptr);
  std::setlocale(LC_CTYPE, before.c_str());
  if (savedLcAll) {
    ::setenv("LC_ALL", savedLcAll->c_str(), 1);
  } else {
    ::unsetenv("LC_ALL");
  }
  ASSERT_TRUE(connected);
  EXPECT_EQ(after, before);
  // With the client encoding given here, the driver has no need to derive one from the locale.
  EXPECT_STREQ(std::getenv("PGCLIENTENCODING"), "UTF8");
}

// A statement whose backend is terminated while it runs may have done its work: the pool
// reports the lost connection and never sends it again.
TEST_F(PostgresTest, StatementCutOffWhileRunningIsNotSentAgain) {
  const std::string seq = "orbiq_resend_probe_" + std::to_string(::getpid());
  const std::string marker = "orbiq-resend-marker-" + std::to_string(::getpid());
  Exec("drop sequence if exists " + seq);
  Exec("create sequence " + seq);
  core::Result<std::vector<ResultSet>> outcome = core::NewError("not run");
  std::thread statement(
      [&] { outcome = Sets("select nextval('" + seq + "'), pg_sleep(5), '" + marker + "'"); });
  auto watcher = OpenOdbcPool(PostgresConnectionString());
  const std::string find =
      "select pid from pg_stat_activity where state = 'active' and pid <> pg_backend_pid() and "
      "query like '%" +
      marker + "%'";
  Table running;
  for (int i = 0; i < 100 && running.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto sets = ReadAll(*watcher, find);
    if (sets.ok() && !sets->empty()) running = sets->front().rows;
  }
  if (!running.empty()) {
    EXPECT_TRUE(ReadAll(*watcher, "select pg_terminate_backend(" +
                                      std::to_string(std::get<int64_t>(running[0][0])) + ")")
                    .ok());
  }
  statement.join();
  ASSERT_EQ(running.size(), 1u) << "the statement never showed as running";
  ASSERT_FALSE(outcome.ok()) << "a statement cut off must not come back as a success";
  EXPECT_NE(outcome.error().message().find("terminating connection due to administrator command"),
            std::string::npos)
      << outcome.error().message();
  auto advanced = ReadAll(*watcher, "select last_value from " + seq);
  ASSERT_TRUE(advanced.ok()) << advanced.error().message();
  EXPECT_EQ(advanced->front().rows, (Table{{int64_t{1}}})) << "nextval ran once";
  Exec("drop sequence " + seq);
  EXPECT_FALSE(watcher->Close());
}

}  // namespace
}  // namespace orbiq::odbc

namespace orbiq::odbc {
namespace {

// Unnamed namespaces in one translation unit are the same namespace, so the fixture defined above
// is visible here.
TEST_F(PostgresTest, ConnectionNamesItsProduct) {
  auto name = db_->DBMSName(core::Context::Background());
  ASSERT_TRUE(name.ok()) << name.error().message();
  EXPECT_EQ(*name, "PostgreSQL");
}

}  // namespace
}  // namespace orbiq::odbc
