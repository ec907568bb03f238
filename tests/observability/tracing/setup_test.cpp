/*
 * Checks tracing setup from its inputs to its effects: the configuration read from environment
 * variables, the service attributes, the resource merged from several sources, and the provider
 * and propagator that follow from them. Environments are maps passed in through fakeEnv(), so the
 * process's own variables are not changed. The SetupTracer cases also look at the global provider,
 * and they expect it to be the no-op one still, so a test that installs a provider in this process
 * would disturb them.
 */
#include "observability/tracing/setup.h"

#include <gtest/gtest.h>

#include <map>

#include "observability/tracing/global.h"
#include "observability/tracing/resource.h"
#include "recording_processor.h"

namespace orbiq::observability::tracing {
namespace {

core::Environment fakeEnv(std::map<std::string, std::string> env) {
  return core::EnvironmentOf(std::move(env));
}

TEST(TracingConfigTest, FromTheEnvironment) {
  using Env = std::map<std::string, std::string>;
  // `version` tells an unset variable (nullopt) from one set to an empty string. `openTelemetry`
  // holds the variables expected to be passed on under their own names.
  struct Case {
    const char* name;
    Env env;
    std::string address, propagation;
    std::optional<std::string> version;
    Env openTelemetry;
  };
  // Whether the address variable is set decides if propagation is read, not whether it has text:
  // with no address "jaeger" is dropped, while with an empty address "b3" is kept.
  const Case cases[] = {
      {"nothing set", {}, "", "", std::nullopt, {}},
      {"propagation ignored without an address",
       {{"OB_INSTANCE_OTLP_PROPAGATION", "jaeger"}},
       "",
       "",
       std::nullopt,
       {}},
      {"address only",
       {{"OB_INSTANCE_OTLP_ADDRESS", "collector:4317"}},
       "collector:4317",
       "",
       std::nullopt,
       {}},
      {"both",
       {{"OB_INSTANCE_OTLP_ADDRESS", "collector:4317"}, {"OB_INSTANCE_OTLP_PROPAGATION", "w3c"}},
       "collector:4317",
       "w3c",
       std::nullopt,
       {}},
      {"empty address, propagation still read",
       {{"OB_INSTANCE_OTLP_ADDRESS", ""}, {"OB_INSTANCE_OTLP_PROPAGATION", "b3"}},
       "",
       "b3",
       std::nullopt,
       {}},
      {"plugin version, even empty", {{"OB_PLUGIN_VERSION", ""}}, "", "", "", {}},
      {"the standard variables and no others",
       {{"OTEL_SERVICE_NAME", "svc"}, {"OTEL_BSP_SCHEDULE_DELAY", "100"}, {"OTEL_OTHER", "x"}},
       "",
       "",
       std::nullopt,
       {{"OTEL_SERVICE_NAME", "svc"}, {"OTEL_BSP_SCHEDULE_DELAY", "100"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TracingConfig config = getTracingConfig(fakeEnv(c.env));
    EXPECT_EQ(config.Address, c.address);
    EXPECT_EQ(config.Propagation, c.propagation);
    EXPECT_EQ(config.PluginVersion, c.version);
    EXPECT_EQ(config.OpenTelemetry, c.openTelemetry);
  }
}

TEST(TracerCustomAttributesTest, VersionFromBuildInfoElseTheVariable) {
  // Makes a source that reports the given version. The lambda captures its own copy of the string,
  // since it is called after built() has returned.
  auto built = [](std::string version) {
    return [version]() -> core::Result<observability::buildinfo::Info> {
      return observability::buildinfo::Info{.Version = version};
    };
  };
  // A source that fails, which must lead to the variable and not to an error.
  auto missing = []() -> core::Result<observability::buildinfo::Info> {
    return core::NewError("build info was now set when this was compiled");
  };
  struct Case {
    const char* name;
    BuildInfoSource buildInfo;
    std::optional<std::string> variable;
    std::string want;
  };
  // An empty build version counts as none, so "9.9.9" is taken. With neither source the version
  // attribute is still there, with an empty value.
  const Case cases[] = {
      {"build info wins", built("1.2.3"), "9.9.9", "1.2.3"},
      {"empty build version", built(""), "9.9.9", "9.9.9"},
      {"no build info", missing, "9.9.9", "9.9.9"},
      {"neither", missing, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing the whole list also pins the order of the attributes and rules out extra ones.
    EXPECT_EQ(getTracerCustomAttributes("orbiq-odbc-datasource", c.variable, c.buildInfo),
              (Attributes{{"service.name", "orbiq-odbc-datasource"}, {"service.version", c.want}}));
  }
}

TEST(ResourceTest, ProgramAttributesOverRuntimeOverEnvironment) {
  // The environment list mixes entries that should survive with ones that should lose.
  // service.version=0 and the service name give way to the program's values, and the language "go"
  // gives way to the runtime's "cpp". The space before "team" is trimmed, "a%20b" is decoded to "a
  // b", and "bad" is dropped for having no '='.
  Resource resource =
      NewResource({{"service.name", "orbiq-odbc-datasource"}, {"service.version", "1.0"}},
                  fakeEnv({{"OTEL_RESOURCE_ATTRIBUTES",
                            "deployment.environment=prod, team=a%20b,bad,service.version=0,"
                            "telemetry.sdk.language=go"},
                           {"OTEL_SERVICE_NAME", "from-env"}}));
  const Attributes& attributes = resource.attributes;
  ASSERT_GE(attributes.size(), 2u);
  // The program's attributes come first, in the order given.
  EXPECT_EQ(attributes[0], (Attribute{"service.name", "orbiq-odbc-datasource"}));
  EXPECT_EQ(attributes[1], (Attribute{"service.version", "1.0"}));
  EXPECT_EQ(*FindAttribute(attributes, "deployment.environment"), AttributeValue("prod"));
  EXPECT_EQ(*FindAttribute(attributes, "team"), AttributeValue("a b"));
  EXPECT_EQ(*FindAttribute(attributes, "telemetry.sdk.language"), AttributeValue("cpp"));
  EXPECT_EQ(*FindAttribute(attributes, "telemetry.sdk.name"), AttributeValue(kLibraryName));
  EXPECT_NE(FindAttribute(attributes, "process.runtime.name"), nullptr);
  EXPECT_EQ(FindAttribute(attributes, "bad"), nullptr);
  // FindAttribute stops at the first match and would not notice a second service.name left over
  // from the environment, so the matches are counted.
  size_t names = 0;
  for (const Attribute& a : attributes) names += a.key == "service.name";
  EXPECT_EQ(names, 1u);
}

// An empty address still gives a usable provider, so callers need no special case: its spans do
// not record, and shutting it down reports no error.
TEST(NewTracerProviderTest, EmptyAddressMakesNoSpans) {
  auto provider = NewTracerProvider("", {});
  ASSERT_TRUE(provider.ok());
  auto [ctx, span] = (*provider)->Tracer("x")->Start(core::Context::Background(), "op");
  EXPECT_FALSE(span->IsRecording());
  EXPECT_FALSE((*provider)->Shutdown(core::Context::Background()));
}

// SetupTracer installs process-wide state: none of these cases installs a provider.
TEST(SetupTracerTest, UnknownPropagatorFailsTheSetup) {
  // "w3c" is supported, so the error must name just the second entry of the list. The address is
  // filled in because propagators are not checked when tracing is off, as the next test shows.
  TracingConfig config{.Address = "127.0.0.1:4317", .Propagation = "w3c,b3"};
  core::Error err = SetupTracer("orbiq-odbc-datasource", {}, config);
  EXPECT_EQ(err.message(), "new propagator format: unsupported OpenTelemetry propagator: \"b3\"");
  // The outer message adds the failed step, and the original error stays reachable as its cause. A
  // default Error means no error.
  ASSERT_NE(err.cause(), core::Error());
  EXPECT_EQ(err.cause().message(), "unsupported OpenTelemetry propagator: \"b3\"");
  EXPECT_EQ(GetTracerProvider(), NoopProvider());
}

TEST(SetupTracerTest, OffInstallsNothing) {
  // The same "b3" that fails above is accepted here, because an empty address turns tracing off
  // before the propagator matters.
  ASSERT_FALSE(SetupTracer("orbiq-odbc-datasource", {}, TracingConfig{.Propagation = "b3"}));
  EXPECT_EQ(GetTracerProvider(), NoopProvider());
  CloseTracing();  // nothing to shut down
}

TEST(TraceIDFromContextTest, HexOfTheSpanInTheContext) {
  SpanContext spanContext;
  // Sixteen bytes, written as 32 hex digits; the same text must come back below.
  spanContext.traceID = *ParseHexID<16>("4bf92f3577b34da6a3ce929d0e0e4736", false);
  // OpenTelemetry counts a span context as valid only when both its trace and span IDs are
  // nonzero, so a trace ID alone would not do.
  spanContext.spanID = NewSpanID();
  core::Context ctx =
      ContextWithRemoteSpanContext(core::Context::Background(), std::move(spanContext));
  EXPECT_EQ(TraceIDFromContext(ctx), "4bf92f3577b34da6a3ce929d0e0e4736");
  // Without a span in the context the result is an empty string, not a row of zeros.
  EXPECT_EQ(TraceIDFromContext(core::Context::Background()), "");
}

}  // namespace
}  // namespace orbiq::observability::tracing
