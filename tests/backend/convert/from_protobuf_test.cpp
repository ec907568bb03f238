/*
 * Builds wire messages in memory, runs them through the ConvertFromProtobuf conversions and
 * compares the resulting backend values field by field. One fully populated plugin context feeds
 * both the context test and the query data test, so changing a value in it shifts the expectations
 * of both. The fixture's tests rely on a process-wide time zone set before the first of them,
 * because the converted timestamps are expected to carry its offset. Parts left out of a message
 * are checked as well, since an absent part and an empty one do not always convert alike. The last
 * test is a table of user agent strings given to both the parser and the converter.
 */
#include "backend/convert/from_protobuf.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "backend/convert/user_agent_parser.h"
#include "backend/host_config.h"

namespace orbiq::backend::convert {
namespace {

using namespace std::chrono_literals;

// Local time must be a zone with an offset, so "carries the local zone" is observable.
class FromProtobufTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The zone belongs to the whole process, so it
  // also applies to tests that run later in the same binary.
  static void SetUpTestSuite() {
    // The final 1 overwrites a TZ that is already set; with 0 the machine's own value would win
    // and the offset checks would depend on where the test runs.
    setenv("TZ", "Europe/Berlin", 1);
    // Makes the C library read TZ again, as it may already have loaded another zone.
    tzset();
  }
};

// Fills every part the context test reads except the app settings, which stay unset so that their
// absence can be checked next to parts that are present.
pluginv2::PluginContext fullContext() {
  pluginv2::PluginContext msg;
  msg.set_orgid(3);
  msg.set_pluginid("orbiq-odbc-datasource");
  msg.set_pluginversion("1.0.0");
  msg.set_useragent("Orbiq/10.1.0-pre (linux; amd64)");
  auto* user = msg.mutable_user();
  user->set_login("bob");
  user->set_name("Bob");
  user->set_email("bob@example.com");
  user->set_role("Admin");
  auto* ds = msg.mutable_datasourceinstancesettings();
  ds->set_id(7);
  ds->set_uid("u1");
  ds->set_name("ds1");
  ds->set_url("localhost:5432");
  ds->set_user("reader");
  ds->set_database("db");
  ds->set_basicauthenabled(true);
  ds->set_basicauthuser("basic");
  ds->set_jsondata(R"({"driver":"SQLite3"})");
  (*ds->mutable_decryptedsecurejsondata())["password"] = "secret";
  ds->set_lastupdatedms(1700000000000);
  (*msg.mutable_orbiqconfig())["OB_INSTANCE_FEATURE_TOGGLES_ENABLE"] = "a,b";
  return msg;
}

TEST_F(FromProtobufTest, PluginContextCarriesEveryField) {
  backend::PluginContext ctx = ConvertFromProtobuf::PluginContext(fullContext());
  EXPECT_EQ(ctx.OrgID, 3);
  EXPECT_EQ(ctx.PluginID, "orbiq-odbc-datasource");
  EXPECT_EQ(ctx.PluginVersion, "1.0.0");
  // The optional parts are asserted, not just expected: the following lines dereference them, so
  // the test has to stop here if one is empty.
  ASSERT_TRUE(ctx.User);
  EXPECT_EQ(ctx.User->Login, "bob");
  EXPECT_EQ(ctx.User->Name, "Bob");
  EXPECT_EQ(ctx.User->Email, "bob@example.com");
  EXPECT_EQ(ctx.User->Role, "Admin");
  EXPECT_FALSE(ctx.AppInstanceSettings);

  ASSERT_TRUE(ctx.DataSourceInstanceSettings);
  const auto& ds = *ctx.DataSourceInstanceSettings;
  EXPECT_EQ(ds.ID, 7);
  EXPECT_EQ(ds.UID, "u1");
  // The message sets no type on the data source settings; the expected value is the context's
  // plugin ID.
  EXPECT_EQ(ds.Type, "orbiq-odbc-datasource");
  EXPECT_EQ(ds.Name, "ds1");
  EXPECT_EQ(ds.URL, "localhost:5432");
  EXPECT_EQ(ds.User, "reader");
  EXPECT_EQ(ds.Database, "db");
  EXPECT_TRUE(ds.BasicAuthEnabled);
  EXPECT_EQ(ds.BasicAuthUser, "basic");
  EXPECT_EQ(ds.JSONData, R"({"driver":"SQLite3"})");
  EXPECT_EQ(ds.DecryptedSecureJSONData.at("password"), "secret");
  // 2023-11-14 22:13:20 UTC, expressed in the local zone (CET, +01:00).
  EXPECT_TRUE(ds.Updated.Equal(core::Time::FromUTC(2023, 11, 14, 22, 13, 20)));
  // The date falls in November, outside summer time, so the offset is one hour; a July date would
  // give 7200.
  EXPECT_EQ(ds.Updated.OffsetSeconds(), 3600);

  ASSERT_TRUE(ctx.OrbiqConfig);
  EXPECT_EQ(ctx.OrbiqConfig->Get("OB_INSTANCE_FEATURE_TOGGLES_ENABLE"), "a,b");
  ASSERT_TRUE(ctx.UserAgent);
  EXPECT_EQ(ctx.UserAgent->OrbiqVersion(), "10.1.0-pre");
  EXPECT_EQ(ctx.UserAgent->OS(), "linux");
  EXPECT_EQ(ctx.UserAgent->Arch(), "amd64");
}

TEST_F(FromProtobufTest, AppSettingsAndAbsentParts) {
  pluginv2::PluginContext msg;
  auto* app = msg.mutable_appinstancesettings();
  app->set_jsondata("{}");
  (*app->mutable_decryptedsecurejsondata())["k"] = "v";
  // One millisecond before the epoch. It must come out as -1 * 1000000 nanoseconds, which shows
  // that a negative time is neither clamped to zero nor taken as unset.
  app->set_lastupdatedms(-1);
  backend::PluginContext ctx = ConvertFromProtobuf::PluginContext(msg);
  ASSERT_TRUE(ctx.AppInstanceSettings);
  EXPECT_EQ(ctx.AppInstanceSettings->JSONData, "{}");
  EXPECT_EQ(ctx.AppInstanceSettings->DecryptedSecureJSONData.at("k"), "v");
  EXPECT_EQ(ctx.AppInstanceSettings->Updated.UnixNanos(), -1000000);
  EXPECT_FALSE(ctx.User);
  EXPECT_FALSE(ctx.DataSourceInstanceSettings);
  // The user agent was never set, so its text reads as an empty string, and that yields no user
  // agent instead of a failed conversion.
  EXPECT_FALSE(ctx.UserAgent);

  // An absent context: everything empty, yet a host configuration that holds no values.
  backend::PluginContext empty = ConvertFromProtobuf::PluginContext(pluginv2::PluginContext());
  EXPECT_EQ(empty.OrgID, 0);
  EXPECT_EQ(empty.PluginID, "");
  EXPECT_FALSE(empty.AppInstanceSettings);
  ASSERT_TRUE(empty.OrbiqConfig);
  EXPECT_TRUE(empty.OrbiqConfig->Config().empty());
}

TEST_F(FromProtobufTest, QueryDataRequestKeepsOrderUnitsAndHeaders) {
  pluginv2::QueryDataRequest msg;
  *msg.mutable_plugincontext() = fullContext();
  (*msg.mutable_headers())["http_X-Test"] = "a";
  (*msg.mutable_headers())["Authorization"] = "Bearer t";
  // B comes before A so that a conversion which sorted the queries by ref ID would be noticed.
  for (const char* refID : {"B", "A"}) {
    auto* q = msg.add_queries();
    q->set_refid(refID);
    q->set_querytype("table");
    q->set_maxdatapoints(500);
    q->set_intervalms(15000);
    q->mutable_timerange()->set_fromepochms(1700000000000);
    q->mutable_timerange()->set_toepochms(1700000060500);
    q->set_json(R"({"rawSql":"select 1"})");
  }
  msg.add_queries()->set_refid("C");  // no time range

  backend::QueryDataRequest req = ConvertFromProtobuf::QueryDataRequest(msg);
  ASSERT_EQ(req.Queries.size(), 3u);
  EXPECT_EQ(req.Queries[0].RefID, "B");
  EXPECT_EQ(req.Queries[1].RefID, "A");
  const DataQuery& q = req.Queries[0];
  EXPECT_EQ(q.QueryType, "table");
  EXPECT_EQ(q.MaxDataPoints, 500);
  EXPECT_EQ(q.Interval, 15s);
  EXPECT_EQ(q.JSON, R"({"rawSql":"select 1"})");
  // 1700000000000 ms times 1000000 gives 1.7e18 ns, which still fits a signed 64-bit integer
  // (about 9.22e18 at most).
  EXPECT_EQ(q.TimeRange.From.UnixNanos(), 1700000000000000000);
  // 1700000060500 - 1700000000000 = 60500 ms. The odd half second would be lost if the times were
  // cut to whole seconds.
  EXPECT_EQ(q.TimeRange.Duration(), 60500ms);
  EXPECT_EQ(q.TimeRange.From.OffsetSeconds(), 3600);
  // Query C has no time range, so both ends read as 0 ms and become the epoch.
  EXPECT_EQ(req.Queries[2].TimeRange.From.UnixNanos(), 0);
  EXPECT_EQ(req.Queries[2].TimeRange.To.UnixNanos(), 0);

  EXPECT_EQ(req.Headers.size(), 2u);
  // The header was stored as "http_X-Test": the lookup has to get past the prefix and ignore case.
  // Authorization is found although it was stored without the prefix.
  EXPECT_EQ(req.GetHTTPHeader("x-test"), "a");
  EXPECT_EQ(req.GetHTTPHeader("Authorization"), "Bearer t");
  EXPECT_EQ(req.PluginContext.DataSourceInstanceSettings->Type, "orbiq-odbc-datasource");
}

TEST_F(FromProtobufTest, ResourceHealthAndStreamRequests) {
  pluginv2::CallResourceRequest res;
  res.set_path("tables");
  res.set_method("GET");
  res.set_url("/api/x?a=1");
  res.set_body("body");
  // Each wire header maps a name to a message holding a list, hence the two dereferences; adding
  // two values shows that both survive, in order.
  auto& values = *(*res.mutable_headers())["Accept"].mutable_values();
  values.Add("a");
  values.Add("b");
  backend::CallResourceRequest req = ConvertFromProtobuf::CallResourceRequest(res);
  EXPECT_EQ(req.Path, "tables");
  EXPECT_EQ(req.Method, "GET");
  EXPECT_EQ(req.URL, "/api/x?a=1");
  EXPECT_EQ(req.Body, "body");
  EXPECT_EQ(req.Headers.at("Accept"), (std::vector<std::string>{"a", "b"}));
  // No plugin context was set on this request, yet the converted one still has a host
  // configuration, so handlers can read it without a null check.
  ASSERT_TRUE(req.PluginContext.OrbiqConfig);

  pluginv2::CheckHealthRequest health;
  health.mutable_plugincontext()->set_pluginid("p");
  backend::CheckHealthRequest h = ConvertFromProtobuf::CheckHealthRequest(health);
  EXPECT_EQ(h.PluginContext.PluginID, "p");
  EXPECT_TRUE(h.Headers.empty());

  pluginv2::RunStreamRequest run;
  run.set_path("live/1");
  run.set_data(R"({"x":1})");
  backend::RunStreamRequest r = ConvertFromProtobuf::RunStreamRequest(run);
  EXPECT_EQ(r.Path, "live/1");
  EXPECT_EQ(r.Data, R"({"x":1})");
}

TEST(UserAgentTest, ParsesOnlyTheHostFormat) {
  // Columns are the text, whether it is accepted, then version, OS and architecture. The rejected
  // rows each break one rule: a version needs three numbers, a hyphen after it needs a suffix, a
  // space must follow the semicolon, and nothing may come before or after the pattern.
  const std::vector<std::tuple<std::string, bool, std::string, std::string, std::string>> cases = {
      {"Orbiq/10.0.1 (linux; amd64)", true, "10.0.1", "linux", "amd64"},
      {"Orbiq/7.0.0-beta1 (darwin; arm64)", true, "7.0.0-beta1", "darwin", "arm64"},
      {"Orbiq/10.0.1 (linux-gnu; amd64)", false, "", "", ""},  // hyphenated OS
      {"Orbiq/10.0 (linux; amd64)", false, "", "", ""},
      {"Orbiq/10.0.1- (linux; amd64)", false, "", "", ""},
      {"Orbiq/10.0.1 (linux;amd64)", false, "", "", ""},
      {"Orbiq/10.0.1 (linux; amd64) extra", false, "", "", ""},
      {" Orbiq/10.0.1 (linux; amd64)", false, "", "", ""},
      {"Orbiq/١٠.0.1 (linux; amd64)", false, "", "", ""},  // non-ASCII digits
      {"", false, "", "", ""},
  };
  for (const auto& [text, ok, version, os, arch] : cases) {
    SCOPED_TRACE(text);
    auto parsed = ParseUserAgent(text);
    // Asserted because the lines below read either the error or the value, and only one of them is
    // there.
    ASSERT_EQ(parsed.ok(), ok);
    if (!ok) {
      EXPECT_EQ(parsed.error().message(), "invalid user agent format");
      // The converter turns the parser's error into an empty result, so a malformed user agent
      // does not fail the request that carries it.
      EXPECT_FALSE(ConvertFromProtobuf::UserAgent(text));
      continue;
    }
    EXPECT_EQ(parsed->OrbiqVersion(), version);
    EXPECT_EQ(parsed->OS(), os);
    EXPECT_EQ(parsed->Arch(), arch);
    // An accepted text must be rebuilt exactly from its three parts.
    EXPECT_EQ(parsed->String(), text);
  }
}

}  // namespace
}  // namespace orbiq::backend::convert
