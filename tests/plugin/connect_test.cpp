/*
 * Covers the outcomes of Connect that need no database server. Bad settings give an error and no
 * pool, a timeout gives an error together with a pool, and a failed ping gives a pool and no
 * error, so the failure appears when the pool is first used.
 */
#include "plugin/connect.h"

#include <gtest/gtest.h>

#include <chrono>

namespace orbiq::plugin {
namespace {

backend::DataSourceInstanceSettings connectInstance(std::string json) {
  backend::DataSourceInstanceSettings s;
  s.JSONData = std::move(json);
  return s;
}

TEST(Connect, SettingsErrorsComeWithoutPool) {
  struct Case {
    std::string json;
    std::string message;
  };
  // Timeout must be a string holding a whole number. The one with twenty digits is refused because
  // it does not fit in 64 bits. Where both rowLimit and Timeout are bad, rowLimit is reported, so
  // the order of the checks is part of what is tested.
  const Case cases[] = {
      {R"({"Timeout":5})",
       "json: cannot unmarshal number into field Settings.Timeout of type string: Invalid "
       "Settings"},
      {R"({"Settings":[{"Name":"Pwd","Secure":true}]})", "Missing Pwd"},
      {R"({"Timeout":"10s"})", "invalid timeout"},
      {R"({"Timeout":"1.5"})", "invalid timeout"},
      {R"({"Timeout":" 10"})", "invalid timeout"},
      {R"({"Timeout":"ten"})", "invalid timeout"},
      {R"({"Timeout":"99999999999999999999"})", "invalid timeout"},
      {R"({"Dialect":"oracle"})", "invalid dialect"},
      {R"({"dialect":"Postgres"})", "invalid dialect"},
      {R"({"maxOpenConns":0})", "invalid maxOpenConns"},
      {R"({"rowLimit":0,"Timeout":"1.5"})", "invalid rowLimit"},
      {R"({"dialect":5})",
       "json: cannot unmarshal number into field Settings.Dialect of type string: Invalid "
       "Settings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    sqlengine::ConnectResult r = Connect(connectInstance(c.json));
    EXPECT_EQ(r.db, nullptr);
    // Stops here if there is no error, as the message check below needs one.
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message(), c.message);
  }
}

TEST(Connect, TimeoutOfZeroOrLessTimesOutAtOnce) {
  // "+0" shows that a leading sign is accepted: it counts as zero and not as an invalid timeout.
  for (std::string timeout : {"0", "-5", "+0"}) {
    SCOPED_TRACE(timeout);
    auto start = std::chrono::steady_clock::now();
    sqlengine::ConnectResult r =
        Connect(connectInstance(R"({"Driver":"SQLite3","Timeout":")" + timeout + "\"}"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // The settings themselves are valid, so the pool is there despite the error.
    EXPECT_NE(r.db, nullptr);
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err.message(), "connection timed out");
  }
}

TEST(Connect, FailedPingStillGivesAPool) {
  // The driver manager refuses an unknown driver at once; that outcome is left to the first
  // use of the pool.
  sqlengine::ConnectResult r =
      Connect(connectInstance(R"({"Driver":"NoSuchOrbiqDriver","Timeout":"5"})"));
  ASSERT_NE(r.db, nullptr);
  EXPECT_FALSE(r.err) << r.err.message();
  core::Error ping = r.db->Ping(core::Context::Background());
  ASSERT_TRUE(ping);
  // rfind from position 0 tests for a prefix: the message must start with the name of the failed
  // ODBC call, while the rest depends on the driver manager.
  EXPECT_EQ(ping.message().rfind("SQLDriverConnect: ", 0), 0u) << ping.message();
}

}  // namespace
}  // namespace orbiq::plugin
