// The layer on MariaDB Connector/ODBC against the test MariaDB server (ORBIQ_MARIADB_*
// variables; skipped without them, failed in CI).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "odbc/odbc_driver.h"
#include "odbc_test_util.h"

namespace orbiq::odbc {
namespace {

using namespace testing;
using core::Time;

class MariadbTest : public testsupport::MariadbDatabaseTest {
 protected:
  Table Rows(std::string_view sql) {
    auto sets = ReadAll(*db_, sql);
    EXPECT_TRUE(sets.ok()) << (sets.ok() ? "" : sets.error().message());
    if (!sets.ok() || sets->empty()) return {};
    return sets->front().rows;
  }
};

TEST_F(MariadbTest, ValuesAsTheLayerGivesThem) {
  Exec("drop table if exists v");
  Exec(
      "create table v(iu int unsigned, biu bigint unsigned, bi bigint, t time(6), "
      "dt datetime(6), b varbinary(8), c varchar(8))");
  Exec(
      "insert into v values (4294967295, 18446744073709551615, -9223372036854775808, "
      "'-12:30:00.25', '2024-03-01 09:30:05.5', x'00ff10', 'x'), "
      "(null, null, null, null, null, null, null)");
  Table rows = Rows("select * from v order by iu is null");
  ASSERT_EQ(rows.size(), 2u);
  const std::vector<data::Value> want = {
      int64_t{4294967295},
      uint64_t{18446744073709551615u},
      int64_t{INT64_MIN},
      Time::FromLocal(1970, 1, 1).Add(-(int64_t{45000} * 1000000000 + 250000000)),
      Time::FromLocal(2024, 3, 1, 9, 30, 5, 500000000),
      std::string("\\x00ff10"),
      Bytes("x"),
  };
  ASSERT_EQ(rows[0].size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[0][i], want[i]);
    EXPECT_EQ(rows[1][i], data::Value(data::Null{}));
  }
}

TEST_F(MariadbTest, IntegersAreReadWhole) {
  Exec("drop table if exists bounds");
  Exec("create table bounds(id int primary key, b bigint)");
  for (size_t k = 0; k < IntegerBounds().size(); ++k) {
    Exec("insert into bounds values(" + std::to_string(k) + ", " +
         std::to_string(IntegerBounds()[k]) + ")");
  }
  const struct {
    std::string sql;
    Table want;
  } cases[] = {
      {SelectEachBound(), BoundsRow()},
      {"select b from bounds order by id", BoundsColumn()},
      {"select b + 0 from bounds order by id", BoundsColumn()},
      {"select cast(2147483647 as int), cast(-2147483648 as int), 1500000000 * 2, "
       "cast(4294967295 as unsigned), 18446744073709551615, cast(-1 as unsigned)",
       {{int64_t{2147483647}, int64_t{-2147483648}, int64_t{3000000000}, int64_t{4294967295},
         uint64_t{18446744073709551615u}, uint64_t{18446744073709551615u}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Rows(c.sql), c.want);
  }
}

// DO and SET make no result set: passed over before and between sets, an error when nothing
// else is left.
TEST_F(MariadbTest, StatementsWithoutAResultSet) {
  auto sets = ReadAll(*db_, "do 1; select 7 as a; set @x = 1; do 2; select @x as b");
  ASSERT_TRUE(sets.ok()) << sets.error().message();
  ASSERT_EQ(sets->size(), 2u);
  EXPECT_EQ((*sets)[0].rows, (Table{{int64_t{7}}}));
  EXPECT_EQ((*sets)[1].columns, std::vector<std::string>{"b"});
  auto none = db_->Query(core::Context::Background(), "do 1; set @x = 1");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "Stmt did not create a result set");
}

// With a data source zone, values without one are its wall times, the TIME values read as text
// among them (one in the hour skipped in spring counts on from before the gap, one in the hour
// repeated in autumn is the later instant), and time parameters are written as its wall times.
TEST_F(MariadbTest, TimesAreWallTimesOfTheDataSourceZone) {
  auto pool = ZonedPool(testsupport::MariadbConnectionString(), "Europe/Berlin");
  const std::vector<OneValueCase> cases = {
      {"select timestamp '2024-03-01 09:30:00'", UtcAt(2024, 3, 1, 8, 30, 0, 3600)},
      {"select timestamp '2024-03-31 02:30:00'", UtcAt(2024, 3, 31, 1, 30, 0, 7200)},
      {"select timestamp '2024-10-27 02:30:00'", UtcAt(2024, 10, 27, 1, 30, 0, 3600)},
      {"select date '2024-07-01'", UtcAt(2024, 6, 30, 22, 0, 0, 7200)},
      {"select time '23:59:58'", UtcAt(1970, 1, 1, 22, 59, 58, 3600)},
      {"select time '-01:00:00'", UtcAt(1969, 12, 31, 22, 0, 0, 3600)},
      {"select cast(? as char)", Bytes("2024-03-01 09:30:00")},
  };
  ExpectOneValues(*pool, cases);
  EXPECT_FALSE(pool->Close());
}

// Connector/ODBC and the server quote the host, database and user they were given.
TEST(MariadbSecrets, ConnectFailuresHideThem) {
  ORBIQ_REQUIRE_MARIADB();
  using testsupport::Env;
  auto with = [](std::string server, std::string port, std::string database, std::string user,
                 std::string password) {
    return "Driver=MariaDB Unicode;Server=" + server + ";Port=" + port + ";Database=" + database +
           ";Uid=" + user + ";Pwd=" + password + ";";
  };
  const std::string server = Env("ORBIQ_MARIADB_HOST"), port = Env("ORBIQ_MARIADB_PORT"),
                    database = Env("ORBIQ_MARIADB_DATABASE"), user = Env("ORBIQ_MARIADB_USER"),
                    password = Env("ORBIQ_MARIADB_PASSWORD");
  ExpectSecretsHidden({
      {"Server", "Orbiq-Secret-Host.invalid",
       with("orbiq-secret-host.invalid", port, database, user, password), true},
      {"Port", "1023", with(server, "1023", database, user, password), false},
      {"Database", "orbiq_secret_database",
       with(server, port, "orbiq_secret_database", user, password), true},
      {"Uid", "orbiq_secret_user", with(server, port, database, "orbiq_secret_user", password),
       true},
      {"Pwd", "orbiq-secret-password", with(server, port, database, user, "orbiq-secret-password"),
       false},
  });
}

TEST_F(MariadbTest, ConnectionNamesItsProduct) {
  auto name = db_->DBMSName(core::Context::Background());
  ASSERT_TRUE(name.ok()) << name.error().message();
  EXPECT_EQ(*name, "MariaDB");
}

// A pool whose connections run a statement directly only within `window` of the server's last
// answer.
std::shared_ptr<sqldb::DB> PoolWithWindow(const std::string& connectionString,
                                          core::Clock::duration window) {
  ConnectionOptions options;
  options.directExecutionWindow = window;
  return sqldb::OpenDB(std::make_shared<Driver>(std::move(options)), connectionString);
}

// The server's count of a session status variable on the pool's (one) connection, read on it.
int64_t SessionStatus(sqldb::DB& db, const std::string& name) {
  data::Value v =
      OneValue(db,
               "select cast(variable_value as signed) from information_schema.session_status where "
               "variable_name = '" +
                   name + "'");
  const int64_t* n = std::get_if<int64_t>(&v);
  EXPECT_NE(n, nullptr) << name;
  return n ? *n : -1;
}

// The pings a query costs (the server counts them among its admin commands): none on a
// connection that answered within the window, one on an older connection before its statement.
// A statement with arguments is prepared and executed, and SQLPrepare finds a dead link itself.
TEST_F(MariadbTest, OnlyAnOldConnectionIsPingedBeforeItsStatement) {
  struct Case {
    core::Clock::duration window;
    std::vector<data::Value> args;
    int64_t pings;  // per query
  };
  const Case cases[] = {
      {std::chrono::hours(1), {}, 0},
      {core::Clock::duration::zero(), {}, 1},
      {core::Clock::duration::zero(), {data::Value(int64_t{1})}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.window.count()) + " " + std::to_string(c.args.size()));
    auto pool = PoolWithWindow(testsupport::MariadbConnectionString(), c.window);
    const int64_t before = SessionStatus(*pool, "COM_ADMIN_COMMANDS");
    const std::string sql = c.args.empty() ? "select 1" : "select ?";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(OneValue(*pool, sql, c.args), data::Value(int64_t{1}));
    // The status query after them runs as they do.
    const int64_t statusPings = c.window == core::Clock::duration::zero() ? 1 : 0;
    EXPECT_EQ(SessionStatus(*pool, "COM_ADMIN_COMMANDS") - before, 5 * c.pings + statusPings);
    EXPECT_EQ(pool->OpenCount(), 1u);
    EXPECT_FALSE(pool->Close());
  }
}

// A connection that the server has closed while it was idle: the driver's ping
// (SQL_ATTR_CONNECTION_DEAD) finds it dead. A query on a connection whose last answer is older
// than the window pings it first and goes on with a new connection; within the window the
// statement was sent, may have run, and is not sent again: its error is the answer, and the
// dead connection is dropped.
class MariadbClosedConnectionTest : public MariadbTest {
 protected:
  // The server's id of `conn`.
  static std::string ConnectionId(sqldb::Conn& conn) {
    auto rows = conn.Query(core::Context::Background(), "select cast(connection_id() as char)", {});
    EXPECT_TRUE(rows.ok()) << rows.error().message();
    std::vector<data::Value> row(1);
    if (!rows.ok() || !(*rows)->Next() || (*rows)->Scan(row)) return "";
    return std::get<data::Bytes>(row[0]).data;
  }
  // Kills the server's connection `id` from another connection and waits until it is gone.
  void Kill(const std::string& id) {
    auto other = OpenOdbcPool(testsupport::MariadbConnectionString());
    ASSERT_NE(other, nullptr);
    testsupport::Exec(*other, "kill " + id);
    for (int i = 0; i < 100; ++i) {
      auto left =
          ReadAll(*other, "select count(*) from information_schema.processlist where id = " + id);
      ASSERT_TRUE(left.ok()) << left.error().message();
      if (left->front().rows == Table{{int64_t{0}}}) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(other->Close());
  }
};

TEST_F(MariadbClosedConnectionTest, PingFindsItDead) {
  auto conn = Connection::Open(core::Context::Background(), testsupport::MariadbConnectionString());
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  EXPECT_FALSE((*conn)->Ping(core::Context::Background()));
  Kill(ConnectionId(**conn));
  EXPECT_TRUE((*conn)->Valid()) << "nothing has told the connection yet";
  core::Error err = (*conn)->Ping(core::Context::Background());
  EXPECT_TRUE(core::Is(err, ErrorLinkFailure)) << err.message();
  EXPECT_FALSE((*conn)->Valid());
}

TEST_F(MariadbClosedConnectionTest, PastTheWindowAQueryGoesOnWithANewConnection) {
  auto pool = PoolWithWindow(testsupport::MariadbConnectionString(), core::Clock::duration::zero());
  const data::Value id = OneValue(*pool, "select cast(connection_id() as char)");
  ASSERT_EQ(pool->IdleCount(), 1u);
  Kill(std::get<data::Bytes>(id).data);
  const data::Value again = OneValue(*pool, "select cast(connection_id() as char)");
  ASSERT_TRUE(std::holds_alternative<data::Bytes>(again)) << std::get<std::string>(again);
  EXPECT_NE(again, id);
  EXPECT_EQ(pool->OpenCount(), 1u) << "the closed connection was dropped";
  EXPECT_FALSE(pool->Close());
}

TEST_F(MariadbClosedConnectionTest, WithinTheWindowTheStatementIsNotSentAgain) {
  auto pool = PoolWithWindow(testsupport::MariadbConnectionString(), std::chrono::hours(1));
  Exec("drop table if exists sent");
  Exec("create table sent(n int)");
  const data::Value id = OneValue(*pool, "select cast(connection_id() as char)");
  Kill(std::get<data::Bytes>(id).data);
  auto rows = pool->Query(core::Context::Background(), "insert into sent values (1)");
  ASSERT_FALSE(rows.ok());
  EXPECT_TRUE(rows.error().message().starts_with("SQLExecDirect: ")) << rows.error().message();
  EXPECT_FALSE(core::Is(rows.error(), sqldb::ErrorBadConn));
  EXPECT_EQ(pool->OpenCount(), 0u) << "the closed connection was dropped";
  EXPECT_EQ(OneValue(*db_, "select count(*) from sent"), data::Value(int64_t{0}));
  EXPECT_NE(OneValue(*pool, "select cast(connection_id() as char)"), id);
  EXPECT_FALSE(pool->Close());
}

// The driver would run the text up to the NUL; nothing of it reaches the server.
TEST_F(MariadbTest, SqlWithANulIsRefused) {
  Exec("drop table if exists kept");
  Exec("create table kept(a int)");
  auto rows = db_->Query(core::Context::Background(),
                         std::string_view("select 1 as a\0; drop table kept", 31));
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error().message(), "the query's SQL contains a NUL character");
  EXPECT_EQ(Rows("select count(*) from kept").size(), 1u);
}

}  // namespace
}  // namespace orbiq::odbc

namespace orbiq::odbc {
namespace {

// Cells the bound buffers cannot hold whole, in many rows of a block (long texts, and NULL dates
// read again to tell them from zero dates), are read again each from its own row.
TEST_F(MariadbTest, CellsReadAgainInManyRowsOfABlock) {
  Exec("drop table if exists reread");
  Exec("create table reread(id int, big mediumtext, d datetime)");
  Exec(
      "insert into reread select seq, if(seq % 3 = 0, repeat(char(64 + seq % 26), 2000 + seq), "
      "concat('s', seq)), if(seq % 4 = 0, null, '2024-01-01' + interval seq second) from "
      "seq_1_to_3000");
  auto sets = ReadAll(*db_, "select id, big, d from reread order by id");
  ASSERT_TRUE(sets.ok()) << sets.error().message();
  const Table& rows = sets->front().rows;
  ASSERT_EQ(rows.size(), 3000u);
  for (int64_t x = 1; x <= 3000; ++x) {
    const auto& row = rows[static_cast<size_t>(x - 1)];
    ASSERT_EQ(row[0], data::Value(static_cast<int64_t>(x)));
    ASSERT_EQ(row[1], x % 3 == 0 ? Bytes(std::string(2000 + static_cast<size_t>(x),
                                                     static_cast<char>(64 + x % 26)))
                                 : Bytes("s" + std::to_string(x)))
        << x;
    ASSERT_EQ(row[2], x % 4 == 0
                          ? data::Value(data::Null{})
                          : data::Value(Time::FromLocal(2024, 1, 1, 0, 0, static_cast<int>(x))))
        << x;
  }
}

}  // namespace
}  // namespace orbiq::odbc
