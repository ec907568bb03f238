/*
 * Checks how ReadStartupConfig combines the plugin id, the arguments and an environment lookup
 * into one StartupConfig. The variables come from a map wrapped by EnvironmentOf, so the tests
 * need no changes to the real environment. The first test sets every source at once; the second
 * covers absent and empty values and command lines that end the program.
 */
#include "backend/serve/startup_config.h"

#include <gtest/gtest.h>

#include <map>

namespace orbiq::backend::serve {
namespace {

using Env = std::map<std::string, std::string>;
// The id also forms the name of the address variable, in upper case with underscores for hyphens:
// OB_PLUGIN_GRPC_ADDRESS_ORBIQ_ODBC_DATASOURCE.
constexpr std::string_view kPluginID = "orbiq-odbc-datasource";

// Every variable the plugin honours, read through the seam: the process environment is never
// touched.
TEST(StartupConfigTest, EveryVariableThroughTheSeam) {
  const Env all = {
      {"orbiq_plugin_type", "datasource"},
      {"PLUGIN_PROTOCOL_VERSIONS", "1,2"},
      {"PLUGIN_CLIENT_CERT", "-----BEGIN CERTIFICATE-----"},
      {"TMPDIR", "/var/tmp/x"},
      {"OB_PLUGINS_PROFILER", "orbiq-odbc-datasource"},
      {"OB_PLUGINS_PROFILER_PORT", "7070"},
      {"OB_INSTANCE_OTLP_ADDRESS", "collector:4317"},
      {"OB_INSTANCE_OTLP_PROPAGATION", "jaeger,w3c"},
      {"OB_PLUGIN_VERSION", "9.9.9"},
      {"OTEL_SERVICE_NAME", "svc"},
      {"OB_PLUGIN_GRPC_ADDRESS_ORBIQ_ODBC_DATASOURCE", ":4321"},
  };
  StartupConfig config =
      ReadStartupConfig(kPluginID, {"plugin", "-standalone"}, core::EnvironmentOf(all));
  // This asks whether a code is present at all; a stored 0, as help gives, would fail here too.
  EXPECT_FALSE(config.CommandLine.exitCode);
  EXPECT_TRUE(config.CommandLine.options.Standalone);
  EXPECT_EQ(config.Handshake.MagicCookie, "datasource");
  EXPECT_EQ(config.Handshake.ProtocolVersions, "1,2");
  EXPECT_EQ(config.Handshake.ClientCert, "-----BEGIN CERTIFICATE-----");
  EXPECT_EQ(config.Handshake.TempDir, "/var/tmp/x");
  EXPECT_TRUE(config.Profiler.enabled);
  EXPECT_EQ(config.Profiler.port, "7070");
  EXPECT_EQ(config.Tracing.Address, "collector:4317");
  EXPECT_EQ(config.Tracing.Propagation, "jaeger,w3c");
  EXPECT_EQ(config.Tracing.PluginVersion, "9.9.9");
  // The whole map is compared, so an OB_ variable that slipped in among the OTEL_ ones would fail
  // the test.
  EXPECT_EQ(config.Tracing.OpenTelemetry, (Env{{"OTEL_SERVICE_NAME", "svc"}}));
  EXPECT_EQ(config.StandaloneAddress, ":4321");
}

TEST(StartupConfigTest, UnsetEmptyAndCommandLines) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Env env;
    std::optional<int> exitCode;
    bool standalone;
    std::optional<std::string> cookie;
    std::string tempDir;
    std::optional<std::string> standaloneAddress;
  };
  // For the cookie and the standalone address, unset and empty differ: no value against an empty
  // string. For TMPDIR they do not, and both give "/tmp". The first case has not even a program
  // name, which otherwise comes first in the arguments. An unknown option or a help request sets
  // the exit code, yet the remaining fields are still filled in.
  const Case cases[] = {
      {"nothing at all", {}, {}, std::nullopt, false, std::nullopt, "/tmp", std::nullopt},
      {"empty values",
       {"plugin"},
       {{"orbiq_plugin_type", ""},
        {"TMPDIR", ""},
        {"OB_PLUGIN_GRPC_ADDRESS_ORBIQ_ODBC_DATASOURCE", ""}},
       std::nullopt,
       false,
       "",
       "/tmp",
       ""},
      {"two hyphens",
       {"plugin", "--standalone"},
       {},
       std::nullopt,
       true,
       std::nullopt,
       "/tmp",
       std::nullopt},
      {"another plugin's address variable",
       {"plugin"},
       {{"OB_PLUGIN_GRPC_ADDRESS_OTHER", ":1"}},
       std::nullopt,
       false,
       std::nullopt,
       "/tmp",
       std::nullopt},
      {"unknown option", {"plugin", "-nope"}, {}, 2, false, std::nullopt, "/tmp", std::nullopt},
      {"help", {"plugin", "-h"}, {}, 0, false, std::nullopt, "/tmp", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartupConfig config = ReadStartupConfig(kPluginID, c.args, core::EnvironmentOf(c.env));
    EXPECT_EQ(config.CommandLine.exitCode, c.exitCode);
    EXPECT_EQ(config.CommandLine.options.Standalone, c.standalone);
    EXPECT_EQ(config.Handshake.MagicCookie, c.cookie);
    EXPECT_EQ(config.Handshake.TempDir, c.tempDir);
    EXPECT_EQ(config.StandaloneAddress, c.standaloneAddress);
    // No case sets a profiler or tracing variable, so these defaults must hold for all of them.
    EXPECT_FALSE(config.Profiler.enabled);
    EXPECT_EQ(config.Tracing.Address, "");
  }
}

}  // namespace
}  // namespace orbiq::backend::serve
