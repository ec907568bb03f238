/*
 * Runs withContextualLogAttributes on small plugin contexts and checks what a logger bound to the
 * resulting context writes. Each test builds a PluginContext, derives a core::Context from it,
 * logs through a Capture and compares the captured line, either as exact text or as parsed JSON.
 * The trace ID provider outlives the call that sets it, so the test that installs one clears it
 * again before it ends.
 */
#include "backend/log_attributes.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/json.h"
#include "observability/log/logger.h"

namespace orbiq::backend {
namespace {

// Collects each line a logger writes. The callback keeps a pointer to this object, so a Capture
// has to stay in place and outlive the loggers it hands out.
struct Capture {
  std::vector<std::string> lines;
  std::shared_ptr<observability::log::LineLogger> Logger() {
    return observability::log::NewLineLogger(
        [this](std::string_view line) { lines.emplace_back(line); });
  }
};

// Leaves the settings or user pointer null when its flag is false, which is how the tests express
// a request without a data source or without a user.
PluginContext pluginContext(bool withSettings, bool withUser) {
  PluginContext pc;
  pc.PluginID = "orbiq-odbc-datasource";
  if (withSettings) {
    pc.DataSourceInstanceSettings = std::make_shared<DataSourceInstanceSettings>();
    pc.DataSourceInstanceSettings->Name = "ds1";
    pc.DataSourceInstanceSettings->UID = "u1";
    // SecureValuesAreNeverLogged searches the captured lines for this value, so the two literals
    // have to stay equal.
    pc.DataSourceInstanceSettings->DecryptedSecureJSONData = {{"password", "s3cr3t-value"}};
  }
  if (withUser) {
    pc.User = std::make_shared<User>();
    pc.User->Name = "bob";
  }
  return pc;
}

TEST(ContextualLogAttributesTest, MembersPerPluginContext) {
  struct Case {
    std::string name;
    bool withSettings, withUser;
    std::string want;  // members after the fixed ones
  };
  // The wanted text fixes the order of the members as well as their values. In the last case a
  // user is set but no uname is expected, because the settings are absent.
  const std::vector<Case> cases = {
      {"settings and user", true, true,
       R"("dsName":"ds1","dsUID":"u1","endpoint":"queryData","pluginID":"orbiq-odbc-datasource","uname":"bob")"},
      {"settings only", true, false,
       R"("dsName":"ds1","dsUID":"u1","endpoint":"queryData","pluginID":"orbiq-odbc-datasource")"},
      {"user without settings", false, true,
       R"("endpoint":"queryData","pluginID":"orbiq-odbc-datasource")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ctx = withContextualLogAttributes(core::Context::Background(),
                                           pluginContext(c.withSettings, c.withUser), "queryData");
    Capture capture;
    capture.Logger()->FromContext(ctx)->Info("m");
    ASSERT_EQ(capture.lines.size(), 1u);
    std::string line = capture.lines[0];
    // The timestamp differs on each run, so the comparison starts after it: find its key, then the
    // comma that ends its value. This relies on the timestamp being the last fixed member and
    // holding no comma itself.
    auto start = line.find("\"@timestamp\"");
    start = line.find(',', start);
    EXPECT_EQ(line.substr(start + 1), c.want + "}\n");
  }
}

TEST(ContextualLogAttributesTest, TraceIDFromProvider) {
  struct Case {
    std::string provided;
    bool present;
  };
  for (const Case& c : std::vector<Case>{{"0af7651916cd43dd8448eb211c80319c", true},
                                         {"00000000000000000000000000000000", false},
                                         {"", false}}) {
    // The lambda refers to the loop variable, so it is valid for this iteration only. The next
    // iteration replaces it, and the null provider set after the loop drops the last one.
    SetTraceIDProvider([&c](const core::Context&) { return c.provided; });
    auto ctx = withContextualLogAttributes(core::Context::Background(), pluginContext(false, false),
                                           "checkHealth");
    Capture capture;
    capture.Logger()->FromContext(ctx)->Info("m");
    auto doc = core::json::Json::parse(capture.lines.at(0));
    EXPECT_EQ(doc.contains("traceID"), c.present) << c.provided;
    if (c.present) {
      EXPECT_EQ(doc["traceID"], c.provided);
    }
  }
  SetTraceIDProvider(nullptr);
  auto ctx = withContextualLogAttributes(core::Context::Background(), pluginContext(false, false),
                                         "checkHealth");
  // With neither settings nor user the line carries two members, endpoint and pluginID. The 4 fits
  // a flat list in which keys and values count separately.
  EXPECT_EQ(observability::log::ContextualAttributes(ctx).size(), 4u);
}

// Secrets never reach a log line: not through the contextual attributes, and not when a
// settings record is logged in its log form.
TEST(ContextualLogAttributesTest, SecureValuesAreNeverLogged) {
  PluginContext pc = pluginContext(true, true);
  auto ctx = withContextualLogAttributes(core::Context::Background(), pc, "callResource");
  Capture capture;
  auto logger = capture.Logger()->FromContext(ctx);
  // The settings record takes both routes into a line: as an argument of one call here, and bound
  // to a derived logger through With below.
  logger->Info("settings", {"settings", SettingsLogValue(*pc.DataSourceInstanceSettings)});
  logger->With({"ds", SettingsLogValue(*pc.DataSourceInstanceSettings)})->Error("again");
  ASSERT_EQ(capture.lines.size(), 2u);
  for (const std::string& line : capture.lines) {
    EXPECT_EQ(line.find("s3cr3t-value"), std::string::npos) << line;
  }
  auto doc = core::json::Json::parse(capture.lines[0]);
  // The key stays readable and just the value is replaced, so a log still shows which secure
  // settings were present.
  EXPECT_EQ(doc["settings"]["DecryptedSecureJSONData"],
            (core::json::Json{{"password", "[redacted]"}}));
  EXPECT_EQ(doc["settings"]["UID"], "u1");
}

}  // namespace
}  // namespace orbiq::backend
