/*
 * Checks how tracing is configured from environment variables, build information and program
 * attributes, and what a setup leaves behind in the process. The first tests pass a fake
 * environment lookup into the functions, so they touch no shared state. The SetupTracer tests work
 * on real environment variables and on the global provider, which must still be the no-op one
 * afterwards. The last test follows a trace ID from a remote span context into the log attributes
 * of a request.
 */
#include "backend/tracing/setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "backend/log_attributes.h"
#include "backend/tracing/global.h"
#include "backend/tracing/recording_processor.h"
#include "backend/tracing/resource.h"

namespace orbiq::backend::tracing {
namespace {

// The map is moved into the returned lookup, which therefore stays usable after the argument is
// gone. An absent name gives nullopt and a name set to "" gives an empty string, a difference that
// getTracingConfig depends on.
EnvLookup fakeEnv(std::map<std::string, std::string> env) {
  return [env = std::move(env)](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

TEST(TracingConfigTest, FromTheEnvironment) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string address, propagation;
  };
  // Whether the address variable exists, not what it holds, decides if the propagation is read.
  // With the variable absent "jaeger" is dropped, while with it set to "" the "b3" is kept and
  // Address stays empty.
  const Case cases[] = {
      {"nothing set", {}, "", ""},
      {"propagation ignored without an address", {{"OB_INSTANCE_OTLP_PROPAGATION", "jaeger"}}, "",
       ""},
      {"address only", {{"OB_INSTANCE_OTLP_ADDRESS", "collector:4317"}}, "collector:4317", ""},
      {"both",
       {{"OB_INSTANCE_OTLP_ADDRESS", "collector:4317"}, {"OB_INSTANCE_OTLP_PROPAGATION", "w3c"}},
       "collector:4317", "w3c"},
      {"empty address, propagation still read",
       {{"OB_INSTANCE_OTLP_ADDRESS", ""}, {"OB_INSTANCE_OTLP_PROPAGATION", "b3"}}, "", "b3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TracingConfig config = getTracingConfig(fakeEnv(c.env));
    EXPECT_EQ(config.Address, c.address);
    EXPECT_EQ(config.Propagation, c.propagation);
  }
}

TEST(TracerCustomAttributesTest, VersionFromBuildInfoElseTheVariable) {
  // The inner lambda copies version, because it is called long after built has returned and its
  // parameter is gone.
  auto built = [](std::string version) {
    return [version]() -> core::Result<buildinfo::Info> {
      return buildinfo::Info{.Version = version};
    };
  };
  auto missing = []() -> core::Result<buildinfo::Info> {
    return core::NewError("build info was now set when this was compiled");
  };
  struct Case {
    const char* name;
    BuildInfoSource buildInfo;
    std::map<std::string, std::string> env;
    std::string want;
  };
  // An error and an empty version both fall back to OB_PLUGIN_VERSION. When that is absent too,
  // service.version is still present, with an empty value.
  const Case cases[] = {
      {"build info wins", built("1.2.3"), {{"OB_PLUGIN_VERSION", "9.9.9"}}, "1.2.3"},
      {"empty build version", built(""), {{"OB_PLUGIN_VERSION", "9.9.9"}}, "9.9.9"},
      {"no build info", missing, {{"OB_PLUGIN_VERSION", "9.9.9"}}, "9.9.9"},
      {"neither", missing, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(getTracerCustomAttributes("orbiq-odbc-datasource", fakeEnv(c.env), c.buildInfo),
              (Attributes{{"service.name", "orbiq-odbc-datasource"}, {"service.version", c.want}}));
  }
}

TEST(ResourceTest, ProgramAttributesOverRuntimeOverEnvironment) {
  // The variable is a comma-separated list of key=value pairs. The space before team is trimmed,
  // %20 is decoded so its value becomes "a b", and "bad" is skipped because it has no equals sign.
  // The version 0 and the name from-env lose to the program's values, and the language "go" loses
  // to the runtime's "cpp".
  Resource resource = NewResource(
      {{"service.name", "orbiq-odbc-datasource"}, {"service.version", "1.0"}},
      fakeEnv({{"OTEL_RESOURCE_ATTRIBUTES",
                "deployment.environment=prod, team=a%20b,bad,service.version=0,"
                "telemetry.sdk.language=go"},
               {"OTEL_SERVICE_NAME", "from-env"}}));
  const Attributes& attributes = resource.attributes;
  ASSERT_GE(attributes.size(), 2u);
  // The program's attributes come first and in the order given, so these two can be checked by
  // index and the others are looked up by key.
  EXPECT_EQ(attributes[0], (Attribute{"service.name", "orbiq-odbc-datasource"}));
  EXPECT_EQ(attributes[1], (Attribute{"service.version", "1.0"}));
  EXPECT_EQ(*FindAttribute(attributes, "deployment.environment"), AttributeValue("prod"));
  EXPECT_EQ(*FindAttribute(attributes, "team"), AttributeValue("a b"));
  EXPECT_EQ(*FindAttribute(attributes, "telemetry.sdk.language"), AttributeValue("cpp"));
  EXPECT_EQ(*FindAttribute(attributes, "telemetry.sdk.name"), AttributeValue(kLibraryName));
  EXPECT_NE(FindAttribute(attributes, "process.runtime.name"), nullptr);
  EXPECT_EQ(FindAttribute(attributes, "bad"), nullptr);
  // Counts the entries, since a lookup by key would not reveal an overridden service.name left
  // behind as a second one.
  size_t names = 0;
  for (const Attribute& a : attributes) names += a.key == "service.name";
  EXPECT_EQ(names, 1u);
}

TEST(NewTracerProviderTest, EmptyAddressMakesNoSpans) {
  auto provider = NewTracerProvider("", {});
  ASSERT_TRUE(provider.ok());
  // Callers need no special case for disabled tracing: the provider still hands out a tracer and a
  // span, and shuts down without an error.
  auto [ctx, span] = (*provider)->Tracer("x")->Start(core::Context::Background(), "op");
  EXPECT_FALSE(span->IsRecording());
  EXPECT_FALSE((*provider)->Shutdown(core::Context::Background()));
}

// SetupTracer reads the real environment and installs process-wide state: each case puts back
// the variables it set, and none of them installs a provider.
TEST(SetupTracerTest, UnknownPropagatorFailsTheSetup) {
  setenv("OB_INSTANCE_OTLP_ADDRESS", "127.0.0.1:4317", 1);
  // The first name in the list is accepted, so this shows that one unsupported name is enough to
  // fail the whole setup.
  setenv("OB_INSTANCE_OTLP_PROPAGATION", "w3c,b3", 1);
  core::Error err = SetupTracer("orbiq-odbc-datasource", {});
  // Both variables are removed before the first check, so a fatal assertion below cannot leave
  // them set for later tests.
  unsetenv("OB_INSTANCE_OTLP_ADDRESS");
  unsetenv("OB_INSTANCE_OTLP_PROPAGATION");
  EXPECT_EQ(err.message(), "new propagator format: unsupported OpenTelemetry propagator: \"b3\"");
  ASSERT_NE(err.cause(), core::Error());
  EXPECT_EQ(err.cause().message(), "unsupported OpenTelemetry propagator: \"b3\"");
  EXPECT_EQ(GetTracerProvider(), NoopProvider());
}

TEST(SetupTracerTest, OffInstallsNothingButTheTraceIDAttribute) {
  unsetenv("OB_INSTANCE_OTLP_ADDRESS");
  ASSERT_FALSE(SetupTracer("orbiq-odbc-datasource", {}));
  EXPECT_EQ(GetTracerProvider(), NoopProvider());
  CloseTracing();  // nothing to shut down

  SpanContext spanContext;
  spanContext.traceID = *ParseHexID<16>("4bf92f3577b34da6a3ce929d0e0e4736", false);
  spanContext.spanID = NewSpanID();
  core::Context ctx =
      ContextWithRemoteSpanContext(core::Context::Background(), std::move(spanContext));
  PluginContext pluginContext;
  pluginContext.PluginID = "orbiq-odbc-datasource";
  log::KeyValues attributes = log::ContextualAttributes(
      withContextualLogAttributes(ctx, pluginContext, "queryData"));
  // Keys and values alternate in one flat list. Two pairs are there without a trace, and the trace
  // ID adds a third, with its key at index 4 and its value at index 5.
  ASSERT_EQ(attributes.size(), 6u);
  EXPECT_EQ(attributes[4].Text(), "traceID");
  EXPECT_EQ(attributes[5].Text(), "4bf92f3577b34da6a3ce929d0e0e4736");

  // A background context carries no span context, so the traceID pair is left out altogether
  // instead of being added with an empty value.
  EXPECT_EQ(log::ContextualAttributes(withContextualLogAttributes(core::Context::Background(),
                                                                  pluginContext, "queryData"))
                .size(),
            4u);
}

}  // namespace
}  // namespace orbiq::backend::tracing
