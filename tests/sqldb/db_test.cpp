/*
 * Tests the pool that OpenDB and Open return: when it connects, reuses, retries and drops
 * connections, and how a context or Close ends its work. Typically a test puts a fake driver under
 * the pool, runs queries or pings, and compares the driver's counters with IdleCount and
 * OpenCount. FakeDriver answers from a callback, while FlakyDriver can refuse connections, break
 * queries before or after sending, or declare open links dead. A Rows keeps its connection checked
 * out until it is closed, destroyed or stopped by its context, so the lifetime of a result decides
 * the counts. The last test covers the ScanKind helpers.
 */
#include "sqldb/db.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/sqldb_fake.h"

namespace orbiq::sqldb {
namespace {

using core::Context;

// Builds a single result set with the one column "v" and a row per cell: two cells give two rows,
// and no cells give a set that has its column but no rows.
std::vector<FakeResultSet> oneColumn(std::vector<data::Value> cells) {
  FakeResultSet set{FakeColumns({"v"}), {}, {}};
  for (auto& c : cells) set.rows.push_back({std::move(c)});
  return {std::move(set)};
}

// A database that can go down, under a driver whose connections fail a set number of queries:
// before sending them (ErrorBadConn) or after (the link lost while the statement ran).
class FlakyDriver : public Driver {
 public:
  // badQueries is one allowance for the whole driver, not one per connection: with 2, the first
  // query on each of two successive connections fails and the third connection works.
  explicit FlakyDriver(int badQueries = 0, bool afterSend = false)
      : badQueries_(badQueries), afterSend_(afterSend) {}
  core::Result<std::unique_ptr<Conn>> Open(const Context&, std::string_view) override {
    if (!up) return core::NewError("SQLDriverConnect: {08001} connection refused");
    // Counted only after the up check, so refused attempts don't show in opened.
    ++opened;
    return std::unique_ptr<Conn>(new FlakyConn(this));
  }
  std::atomic<bool> up{true};
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
  std::atomic<int> sent{0};            // statements that reached the database
  std::atomic<int> pings{0};           // round trips of Conn::Ping
  std::atomic<bool> linksDead{false};  // every open connection knows its link is gone

 private:
  // Reaches its counters and switches through a plain pointer to the driver, so the driver must
  // outlive its connections. The tests ensure this by declaring the driver before the pool and the
  // rows.
  class FlakyConn : public Conn {
   public:
    explicit FlakyConn(FlakyDriver* d) : d_(d) {}
    // Asks the database, unlike Valid: a failure here marks the connection bad, and Valid reports
    // that from then on.
    core::Error Ping(const Context&) override {
      ++d_->pings;
      if (d_->up) return {};
      bad_ = true;
      return core::NewError("SQLTables: {08S01} server closed the connection");
    }
    core::Result<std::unique_ptr<Rows>> Query(const Context&, std::string_view,
                                              const std::vector<data::Value>&) override {
      // The decrement is atomic and shared by all connections, so each failure is used up once.
      // The counter runs below zero afterwards, which still means that queries succeed.
      if (d_->badQueries_-- > 0) {
        bad_ = true;
        // Wrapping ErrorBadConn tells the pool that nothing was sent and another connection may be
        // tried. The text stays that of the SQLPrepare failure, while core::Is finds the wrapped
        // error.
        if (!d_->afterSend_) return core::Wrap("SQLPrepare: {08S01} link failure", ErrorBadConn);
        ++d_->sent;
        // Carries no ErrorBadConn because the statement was already counted as sent and may have
        // taken effect; with the mark, the pool would run it a second time.
        return core::NewError("SQLExecute: {08S01} link failure");
      }
      ++d_->sent;
      return std::unique_ptr<Rows>(new FakeRows(oneColumn({int64_t{1}})));
    }
    // Answers from flags without a round trip. linksDead belongs to the driver, so it makes every
    // connection invalid at once, and clearing it revives those that are not bad themselves.
    bool Valid() const override { return !bad_ && !d_->linksDead; }
    std::string DBMSName() const override { return "FlakyDB"; }
    core::Error Close() override {
      // Each call counts, with no guard for repeats, so the exact closed counts in the tests also
      // show that a connection is closed just once.
      ++d_->closed;
      return {};
    }

   private:
    FlakyDriver* d_;
    // Never reset: a connection that failed once stays invalid until it is closed.
    bool bad_ = false;
  };
  std::atomic<int> badQueries_;
  const bool afterSend_;
};

// A failed lookup must not be remembered: the first call fails while the database is down, and the
// second connects and gets the name. The third leaves opened at 1.
TEST(DB, DBMSNameComesFromTheFirstConnectionAndIsKept) {
  auto driver = std::make_shared<FlakyDriver>();
  driver->up = false;
  auto db = OpenDB(driver, "");
  auto down = db->DBMSName(Context::Background());
  ASSERT_FALSE(down.ok());
  EXPECT_EQ(down.error().message(), "SQLDriverConnect: {08001} connection refused");

  driver->up = true;
  auto name = db->DBMSName(Context::Background());
  ASSERT_TRUE(name.ok()) << name.error().message();
  EXPECT_EQ(*name, "FlakyDB");
  EXPECT_EQ(db->IdleCount(), 1u);  // the connection asked stays for the next query
  EXPECT_EQ(*db->DBMSName(Context::Background()), "FlakyDB");
  EXPECT_EQ(driver->opened, 1);
}

TEST(DB, OpenUnknownDriverFails) {
  auto db = Open("x", "");
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().message(), "sql: unknown driver \"x\" (forgotten import?)");
}

TEST(DB, OpenRegisteredDriverConnectsNothing) {
  auto driver = std::make_shared<FakeDriver>(
      [](std::string_view, const std::vector<data::Value>&) { return oneColumn({}); });
  // Register returns true for a new name and false for one already taken.
  ASSERT_TRUE(Register("fake-open-test", driver));
  EXPECT_FALSE(Register("fake-open-test", driver));
  auto db = Open("fake-open-test", "conn");
  ASSERT_TRUE(db.ok());
  EXPECT_EQ(driver->opened, 0);
  // A core::Error converts to true when it holds a failure, so EXPECT_FALSE on a call that returns
  // one asserts success. This first Ping is what makes the pool connect; Open left the counter at
  // 0.
  EXPECT_FALSE((*db)->Ping(Context::Background()));
  EXPECT_EQ(driver->opened, 1);
}

TEST(DB, ReusesIdleConnectionsAndClosedRowsReturnThem) {
  auto driver = std::make_shared<FakeDriver>([](std::string_view, const std::vector<data::Value>&) {
    return oneColumn({int64_t{1}, int64_t{2}});
  });
  auto db = OpenDB(driver, "");
  {
    auto a = db->Query(Context::Background(), "q");
    auto b = db->Query(Context::Background(), "q");
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(driver->opened, 2);  // a holds its connection until closed
    EXPECT_EQ(db->IdleCount(), 0u);
    EXPECT_FALSE((*a)->Close());
    EXPECT_EQ(db->IdleCount(), 1u);
  }  // b closes on destruction
  EXPECT_EQ(db->IdleCount(), 2u);
  // Each pass drops its Rows with the second row still unread, and the connection must return all
  // the same. Otherwise later passes would have to connect and opened would go past 2.
  for (int i = 0; i < 5; ++i) {
    auto r = db->Query(Context::Background(), "q");
    ASSERT_TRUE(r.ok());
    std::vector<data::Value> row(1);
    ASSERT_TRUE((*r)->Next());
    ASSERT_FALSE((*r)->Scan(row));
    EXPECT_EQ(row[0], data::Value(int64_t{1}));
  }
  EXPECT_FALSE(db->Ping(Context::Background()));
  EXPECT_EQ(driver->opened, 2);
  EXPECT_EQ(db->OpenCount(), 2u);
}

TEST(DB, ClosedPoolRefusesWork) {
  auto driver = std::make_shared<FakeDriver>(
      [](std::string_view, const std::vector<data::Value>&) { return oneColumn({true}); });
  auto db = OpenDB(driver, "");
  // Stays open across Close to show that closing the pool doesn't cut off a result already being
  // read.
  auto held = db->Query(Context::Background(), "q");
  ASSERT_TRUE(held.ok());
  EXPECT_FALSE(db->Close());
  EXPECT_FALSE(db->Close());  // idempotent
  EXPECT_TRUE(core::Is(db->Ping(Context::Background()), ErrorDBClosed));
  auto q = db->Query(Context::Background(), "q");
  ASSERT_FALSE(q.ok());
  EXPECT_EQ(q.error().message(), "sql: database is closed");
  // Rows opened before Close still read, and their connection is closed afterwards.
  ASSERT_TRUE((*held)->Next());
  EXPECT_FALSE((*held)->Close());
  EXPECT_EQ(db->IdleCount(), 0u);
  EXPECT_EQ(db->OpenCount(), 0u);
}

TEST(DB, StatementNotYetSentIsRetriedOnANewConnection) {
  struct Case {
    int badQueries;
    bool ok;
  };
  // The pool makes at most three attempts. One bad query gives 2 opened and 1 closed; two give 3
  // and 2; three use up every attempt, so 3 are opened, 3 closed, and the last error reaches the
  // caller.
  for (Case c : {Case{1, true}, Case{2, true}, Case{3, false}}) {
    SCOPED_TRACE(c.badQueries);
    auto driver = std::make_shared<FlakyDriver>(c.badQueries);
    auto db = OpenDB(driver, "");
    auto rows = db->Query(Context::Background(), "q");
    EXPECT_EQ(rows.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(rows.error().message(), "SQLPrepare: {08S01} link failure");
      EXPECT_TRUE(core::Is(rows.error(), ErrorBadConn));
    }
    EXPECT_EQ(driver->opened, std::min(c.badQueries + 1, 3));
    // Broken connections are closed, not kept.
    EXPECT_EQ(driver->closed, std::min(c.badQueries, 3));
  }
}

TEST(DB, StatementThatMayHaveRunIsNeverSentAgain) {
  // The single failure happens after sending. sent must stay at 1, since a silent retry could
  // apply a statement twice.
  auto driver = std::make_shared<FlakyDriver>(1, /*afterSend=*/true);
  auto db = OpenDB(driver, "");
  auto rows = db->Query(Context::Background(), "q");
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error().message(), "SQLExecute: {08S01} link failure");
  EXPECT_EQ(driver->sent, 1);
  EXPECT_EQ(driver->closed, 1) << "the lost connection is dropped";
  EXPECT_EQ(db->OpenCount(), 0u);
  EXPECT_TRUE(db->Query(Context::Background(), "q").ok()) << "the next statement gets a new one";
  EXPECT_EQ(driver->opened, 2);
}

TEST(DB, DeadIdleConnectionIsDroppedAtCheckout) {
  auto driver = std::make_shared<FlakyDriver>();
  auto db = OpenDB(driver, "");
  // The temporary result dies at the end of this statement, which closes its Rows and leaves the
  // connection idle for the next step.
  ASSERT_TRUE(db->Query(Context::Background(), "q").ok());
  ASSERT_EQ(db->IdleCount(), 1u);
  driver->linksDead = true;
  auto rows = db->Query(Context::Background(), "q");
  // The new connection reads the same flag, so it is cleared while rows still holds that
  // connection; by the time it is handed back, it counts as valid again.
  driver->linksDead = false;
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  EXPECT_EQ(driver->closed, 1);
  EXPECT_EQ(driver->opened, 2);
  EXPECT_EQ(driver->sent, 2) << "the statement was sent once, on the new connection";
}

// Follows one connection through its states: fresh after connecting, idle and asked, then found
// dead. With the database down, the idle connection fails its ping and is dropped, and the pool
// tries to connect anew. That is why the error seen is the refused connection and not the text
// from Conn::Ping.
TEST(DB, PingAnswersFromTheDatabase) {
  auto driver = std::make_shared<FlakyDriver>();
  auto db = OpenDB(driver, "");
  EXPECT_FALSE(db->Ping(Context::Background()));
  EXPECT_EQ(driver->pings, 0) << "a new connection has answered by connecting";
  EXPECT_FALSE(db->Ping(Context::Background()));
  EXPECT_EQ(driver->pings, 1) << "an idle one is asked once";
  EXPECT_EQ(driver->opened, 1);

  driver->up = false;
  core::Error err = db->Ping(Context::Background());
  EXPECT_EQ(err.message(), "SQLDriverConnect: {08001} connection refused");
  EXPECT_EQ(db->OpenCount(), 0u) << "the dead idle connection was dropped";

  driver->up = true;
  EXPECT_FALSE(db->Ping(Context::Background()));
  EXPECT_EQ(driver->opened, 2);
}

TEST(DB, OtherErrorsAreNotRetried) {
  std::atomic<int> calls{0};
  auto driver = std::make_shared<FakeDriver>(
      [&](std::string_view,
          const std::vector<data::Value>&) -> core::Result<std::vector<FakeResultSet>> {
        ++calls;
        return core::NewError("SQLExecute: {42601} syntax error");
      });
  auto db = OpenDB(driver, "");
  auto rows = db->Query(Context::Background(), "q");
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.error().message(), "SQLExecute: {42601} syntax error");
  // One call means no retry: this error doesn't wrap ErrorBadConn, and a syntax error would only
  // come back again.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(db->IdleCount(), 1u);  // the connection itself is fine
}

TEST(DB, DoneContextIsCheckedBeforeConnecting) {
  auto driver = std::make_shared<FakeDriver>(
      [](std::string_view, const std::vector<data::Value>&) { return oneColumn({}); });
  auto db = OpenDB(driver, "");
  auto [ctx, cancel] = core::WithCancel(Context::Background());
  // Cancelled before any use, so opened staying at 0 proves that the context is looked at ahead of
  // the driver.
  cancel();
  EXPECT_TRUE(core::Is(db->Ping(ctx), core::ErrorCanceled));
  auto rows = db->Query(ctx, "q");
  ASSERT_FALSE(rows.ok());
  EXPECT_TRUE(core::Is(rows.error(), core::ErrorCanceled));
  EXPECT_EQ(driver->opened, 0);
}

TEST(DB, DeadlineWhileReadingStopsRowsWithTheDeadlineError) {
  auto driver = std::make_shared<FakeDriver>([](std::string_view, const std::vector<data::Value>&) {
    return oneColumn({int32_t{1}, int32_t{2}, int32_t{3}});
  });
  auto db = OpenDB(driver, "");
  auto [ctx, cancel] = core::WithTimeout(Context::Background(), std::chrono::milliseconds(50));
  core::ScopedCancel scoped(cancel);
  auto rows = db->Query(ctx, "q");
  ASSERT_TRUE(rows.ok());
  ASSERT_TRUE((*rows)->Next());
  // Blocks until the deadline has passed. Two of the three rows are still unread, so the false
  // from the next call to Next can only come from the context, not from the end of the data.
  ctx.Wait();
  EXPECT_FALSE((*rows)->Next());
  EXPECT_TRUE(core::Is((*rows)->Err(), core::ErrorDeadlineExceeded));
  EXPECT_FALSE((*rows)->NextResultSet());
  // Reading stopped released the connection.
  EXPECT_EQ(db->IdleCount(), 1u);
}

TEST(DB, RowsReadInBlocksThroughThePoolUntilTheDeadline) {
  auto driver = std::make_shared<FakeDriver>(
      [](std::string_view, const std::vector<data::Value>&) {
        return oneColumn({int32_t{1}, data::Null{}, int32_t{3}, int32_t{4}});
      },
      core::Error(), 2);
  auto db = OpenDB(driver, "");
  auto [ctx, cancel] = core::WithTimeout(Context::Background(), std::chrono::milliseconds(50));
  core::ScopedCancel scoped(cancel);
  auto rows = db->Query(ctx, "q");
  ASSERT_TRUE(rows.ok());
  ASSERT_TRUE((*rows)->ReadsBlocks());
  // Ten rows are asked for, but the fake was built to hand out two at a time, so the first block
  // holds the 1 and the null.
  ASSERT_EQ((*rows)->NextBlock(10), 2u);
  RowBlock block;
  ASSERT_FALSE((*rows)->ScanBlock(1, block));
  ASSERT_EQ(block.rows, 2u);
  EXPECT_EQ(CellValue(block.columns[0], 0), data::Value(int32_t{1}));
  EXPECT_EQ(CellValue(block.columns[0], 1), data::Value(data::Null{}));
  // The first argument is the number of destination columns and must match the result's single
  // column, as with Scan.
  EXPECT_EQ((*rows)->ScanBlock(2, block).message(),
            "sql: expected 1 destination arguments in Scan, not 2");
  ctx.Wait();
  EXPECT_EQ((*rows)->NextBlock(10), 0u);
  EXPECT_TRUE(core::Is((*rows)->Err(), core::ErrorDeadlineExceeded));
  // The column count is right this time; the passed deadline alone makes the call fail.
  EXPECT_TRUE(core::Is((*rows)->ScanBlock(1, block), core::ErrorDeadlineExceeded));
  EXPECT_EQ(db->IdleCount(), 1u);
}

TEST(DB, ConcurrentQueriesShareThePool) {
  auto driver = std::make_shared<FakeDriver>([](std::string_view, const std::vector<data::Value>&) {
    return oneColumn({std::string("x")});
  });
  auto db = OpenDB(driver, "");
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Each thread holds at most one Rows at a time, so eight threads never need more than eight
    // connections. The locals captured by reference outlive the threads, which are joined below.
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto rows = db->Query(Context::Background(), "q");
        std::vector<data::Value> row(1);
        // The order matters: rows may be dereferenced only once ok() holds, and Scan needs a
        // current row from Next. Scan returns an error, so a true value there counts as a failure.
        if (!rows.ok() || !(*rows)->Next() || (*rows)->Scan(row)) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_LE(driver->opened, 8);
  // With every Rows gone, each connection ever opened must be idle: none leaked and none closed.
  EXPECT_EQ(db->IdleCount(), static_cast<size_t>(driver->opened.load()));
}

// The names are spelled as Go types, so a Ref kind gets a leading asterisk and Bytes reads as a
// slice of uint8. Referenced maps a Ref kind to the kind it points to.
TEST(ScanKind, Names) {
  struct Case {
    ScanKind kind;
    std::string_view name;
  };
  for (Case c :
       {Case{ScanKind::Any, "interface {}"}, Case{ScanKind::Int64, "int64"},
        Case{ScanKind::RefInt64, "*int64"}, Case{ScanKind::Time, "time.Time"},
        Case{ScanKind::RefTime, "*time.Time"}, Case{ScanKind::NullString, "sql.NullString"},
        Case{ScanKind::NullByte, "sql.NullByte"}, Case{ScanKind::Bytes, "[]uint8"},
        Case{ScanKind::PlatformInt, "int"}, Case{ScanKind::PlatformUint, "uint"}}) {
    EXPECT_EQ(ScanKindName(c.kind), c.name);
  }
  EXPECT_EQ(Referenced(ScanKind::RefEnum), ScanKind::Enum);
  EXPECT_EQ(Referenced(ScanKind::RefInt8), ScanKind::Int8);
  EXPECT_TRUE(IsNullHolder(ScanKind::NullTime));
  EXPECT_FALSE(IsNullHolder(ScanKind::Bytes));
}

}  // namespace
}  // namespace orbiq::sqldb
