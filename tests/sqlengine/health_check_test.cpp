/*
 * Drives the data source's health check against a fake adapter and compares the answer, the number
 * of adapter connects and the log lines. A test scripts the adapter's ping, sets timeouts and
 * retries, then builds the engine, which connects once at creation; connect counts therefore start
 * at 1 and a reconnect adds one. Pings can run on a thread other than the test's and can outlast
 * the answer, which is why their shared state is atomic or held through futures. Without retries a
 * failed ping is the call's error; with retries it is a result with an error status.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "sqlengine/datasource.h"
#include "support/engine_fakes.h"
#include "support/eventually.h"

namespace orbiq::sqlengine {
namespace {

using testing::LogCapture;
using testing::newEngine;
using testing::settingsWithUID;
using testing::TestAdapter;

const backend::DataSourceInstanceSettings kHealthSettings = settingsWithUID("ds");

// Copies the settings into a fresh shared pointer, so a test can ask for another data source
// without touching the shared constant.
backend::CheckHealthRequest healthRequest(
    const backend::DataSourceInstanceSettings& s = kHealthSettings) {
  backend::CheckHealthRequest req;
  req.PluginContext.DataSourceInstanceSettings =
      std::make_shared<backend::DataSourceInstanceSettings>(s);
  return req;
}

TEST(CheckHealthTest, PingOutcomes) {
  auto adapter = std::make_shared<TestAdapter>();
  std::atomic<bool> fail{false};
  adapter->ping = [&](const core::Context&) {
    return fail ? core::NewError("SQLDriverConnect: {28P01} password authentication failed")
                : core::Error();
  };
  auto ds = newEngine(adapter, kHealthSettings);

  auto ok = ds->CheckHealth(core::Context::Background(), healthRequest());
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->Status, backend::HealthStatusOk);
  EXPECT_EQ(ok->Message, "Data source is working");
  EXPECT_TRUE(ok->JSONDetails.empty());

  fail = true;
  // The idle connection fails its round trip and is dropped; the new connect's failure is the
  // answer.
  auto failed = ds->CheckHealth(core::Context::Background(), healthRequest());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "SQLDriverConnect: {28P01} password authentication failed");
  EXPECT_EQ(adapter->connects, 1) << "no reconnect without retries";

  // The engine was created for UID "ds", so "x" has no connection. The ping would still fail here,
  // yet the missing connection is what gets reported.
  auto missing = ds->CheckHealth(core::Context::Background(), healthRequest(settingsWithUID("x")));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), ErrorMissingDBConnection);
}

TEST(CheckHealthTest, PingUsesTheDriverDeadlineNotTheRequest) {
  // A zero timeout means the ping sees no deadline at all; five seconds means it sees one.
  for (auto timeout :
       {std::chrono::nanoseconds(0), std::chrono::nanoseconds(std::chrono::seconds(5))}) {
    SCOPED_TRACE(timeout.count());
    auto adapter = std::make_shared<TestAdapter>();
    adapter->settings.Timeout = timeout;
    // Starts as true and only the ping clears it, so a ping that did not run fails the last
    // expectation.
    bool hadDeadline = false, wasDone = true;
    adapter->ping = [&](const core::Context& ctx) {
      hadDeadline = ctx.Deadline().has_value();
      wasDone = ctx.Done();
      return core::Error();
    };
    auto ds = newEngine(adapter, kHealthSettings);
    auto [ctx, cancel] = core::WithCancel(core::Context::Background());
    // Cancelled before the call, so a ping handed the request's own context would find it done.
    cancel();
    auto res = ds->CheckHealth(ctx, healthRequest());
    ASSERT_TRUE(res.ok());
    EXPECT_EQ(res->Status, backend::HealthStatusOk);
    EXPECT_EQ(hadDeadline, timeout.count() != 0);
    EXPECT_FALSE(wasDone) << "a cancelled request does not stop the ping";
  }
}

TEST(CheckHealthTest, AShorterDeadlineOfTheCallWins) {
  auto adapter = std::make_shared<TestAdapter>();
  adapter->settings.Timeout = std::chrono::seconds(30);
  // Empty until the ping stores a value, which tells a missing deadline apart from an early one.
  std::optional<core::Clock::time_point> deadline;
  adapter->ping = [&](const core::Context& ctx) {
    deadline = ctx.Deadline();
    return core::Error();
  };
  auto ds = newEngine(adapter, kHealthSettings);
  auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), std::chrono::seconds(1));
  core::ScopedCancel scoped(cancel);
  auto res = ds->CheckHealth(ctx, healthRequest());
  ASSERT_TRUE(res.ok());
  ASSERT_TRUE(deadline);
  // With the driver's 30 seconds alone, the ping's deadline would lie about 29 seconds after the
  // caller's.
  EXPECT_LE(*deadline, *ctx.Deadline());
}

// A ping whose driver does not return after its deadline (deaf to the cancel) is answered at the
// deadline plus the grace period.
TEST(CheckHealthTest, StuckPingIsAnsweredAtItsDeadline) {
  auto adapter = std::make_shared<TestAdapter>();
  adapter->settings.Timeout = std::chrono::milliseconds(100);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The future is captured by value because this call is still running after CheckHealth has
  // answered.
  adapter->ping = [released](const core::Context&) {
    released.wait();
    return core::Error();
  };
  auto ds = newEngine(adapter, kHealthSettings);
  const auto start = std::chrono::steady_clock::now();
  auto res = ds->CheckHealth(core::Context::Background(), healthRequest());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().message(), "context deadline exceeded");
  EXPECT_GE(took, testing::kStuckAnswer);
  EXPECT_LT(took, testing::kStuckAnswer + std::chrono::seconds(1));
  EXPECT_EQ(ds->Budget()->Stuck()->Count(), 1);
  release.set_value();
  // The count drops only when the ping returns on its own thread, so it is polled.
  EXPECT_TRUE(testsupport::Eventually([&] { return ds->Budget()->Stuck()->Count() == 0; }));
}

TEST(CheckHealthTest, RetriesReconnectWhileTheFailureQualifies) {
  struct Case {
    std::string name;
    std::vector<std::string> retryOn;
    int failingPings;
    int wantConnects;  // including the one of creation
    backend::HealthStatus wantStatus;
    size_t wantWarnings;
  };
  // Connects include the one of creation. With two retries, two qualifying failures give 1 + 2 = 3
  // connects and two warnings; recovery on the second attempt also gives 3, but one warning.
  const std::vector<Case> cases = {
      {"empty RetryOn: one reconnect, one ping", {}, 99, 2, backend::HealthStatusError, 0},
      {"qualifying failures use every attempt", {"refused"}, 99, 3, backend::HealthStatusError, 2},
      {"recovers on the second attempt", {"refused"}, 1, 3, backend::HealthStatusOk, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto adapter = std::make_shared<TestAdapter>();
    adapter->settings.Retries = 2;
    adapter->settings.RetryOn = c.retryOn;
    std::atomic<int> pings{0};
    adapter->ping = [&](const core::Context&) {
      // Pings are numbered from 0, so failingPings = 1 fails the first alone, and 99 outlasts the
      // attempts.
      return pings++ < c.failingPings ? core::NewError("connection refused") : core::Error();
    };
    LogCapture log;
    auto ds = newEngine(adapter, kHealthSettings, &log);
    auto res = ds->CheckHealth(core::Context::Background(), healthRequest());
    ASSERT_TRUE(res.ok()) << "retries report failures in the result only";
    EXPECT_EQ(res->Status, c.wantStatus);
    if (c.wantStatus == backend::HealthStatusError) {
      EXPECT_EQ(res->Message, "connection refused");
    }
    EXPECT_EQ(adapter->connects, c.wantConnects);
    EXPECT_EQ(log.Count("warn", "connect failed: connection refused. Retrying"), c.wantWarnings);
    if (c.wantWarnings > 0) {
      // The number in the text starts at 0 and changes with the attempt, so this wording appears
      // once even when two warnings are logged.
      EXPECT_EQ(log.Count("warn", "Retrying 0 times"), 1u);
    }
  }
}

TEST(CheckHealthTest, RetryReconnectFailureAndHeaderForwarding) {
  auto adapter = std::make_shared<TestAdapter>();
  adapter->settings.Retries = 1;
  adapter->settings.ForwardHeaders = true;
  auto ds = newEngine(adapter, kHealthSettings);
  // Replaced after the engine exists, so creation connects normally and the reconnect is what
  // fails. Unlike a failed ping under retries, that failure is the call's error.
  adapter->connect = [](const backend::DataSourceInstanceSettings&, std::string_view, int) {
    return ConnectResult{nullptr, core::NewError("Missing password")};
  };
  auto req = healthRequest();
  req.Headers["http_X-Team"] = "blue";
  auto res = ds->CheckHealth(core::Context::Background(), req);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().message(), "Missing password");
  core::MutexLock lock(adapter->mu);
  ASSERT_EQ(adapter->connectArgs.size(), 2u);
  // Entry 0 belongs to creation, entry 1 to the reconnect. The "http_" prefix is gone from the
  // header name and the value is wrapped in a list.
  EXPECT_EQ(adapter->connectArgs[1], R"({"orbiq-http-headers":{"X-Team":["blue"]}})");
}

}  // namespace
}  // namespace orbiq::sqlengine
