// Folder observability/tracing: spans, the tracer provider, propagators, the batching processor,
// the OTLP exporter and the server-span interceptor. What it needs of a call arrives as values.
//
// Switching tracing on at start-up from the host's settings, and off at exit. SetupTracer runs
// once on the main thread before the gRPC server is built; CloseTracing once on the way out.
// The settings arrive as plain values, read from the environment by the start-up:
//
//   OB_INSTANCE_OTLP_ADDRESS      collector host:port; tracing is on exactly when it is non-empty
//   OB_INSTANCE_OTLP_PROPAGATION  "w3c", "jaeger" or both, comma-separated (default W3C + baggage)
//   OB_PLUGIN_VERSION             service.version when the build information has none
//   OTEL_RESOURCE_ATTRIBUTES, OTEL_SERVICE_NAME, OTEL_BSP_*   the standard OpenTelemetry ones
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/environment.h"
#include "core/error.h"
#include "core/result.h"
#include "observability/buildinfo/build_info.h"
#include "observability/tracing/attribute.h"
#include "observability/tracing/contextual_tracer.h"
#include "observability/tracing/tracer.h"

namespace orbiq::observability::tracing {

struct Opts {
  Attributes CustomAttributes;  // added to the resource after the service attributes
};

struct TracingConfig {
  std::string Address;
  std::string Propagation;  // read only when the address variable is set
  std::optional<std::string> PluginVersion;
  // The standard OpenTelemetry variables that are set, by name.
  std::map<std::string, std::string> OpenTelemetry;
};

// The standard OpenTelemetry variables tracing honours.
const std::vector<const char*>& OpenTelemetryVariables();

// Every tracing variable through `lookup`; address and propagation both empty when the address
// variable is unset.
TracingConfig getTracingConfig(const core::Environment& lookup);

using BuildInfoSource = std::function<core::Result<buildinfo::Info>()>;
// "service.name" = pluginID and "service.version" = the build's version, else `pluginVersion`.
// A build without information logs the debug line "Failed to get build info".
Attributes getTracerCustomAttributes(std::string_view pluginID,
                                     const std::optional<std::string>& pluginVersion,
                                     const BuildInfoSource& buildInfo = buildinfo::GetBuildInfo);

// With an empty address a provider that makes no spans. Otherwise spans go through a batching
// processor (OTEL_BSP_* of `openTelemetry` honoured) to an OTLP/gRPC exporter for `address`,
// sampled parent-based with always-on roots, with `attributes` over the runtime and
// environment resource.
core::Result<std::shared_ptr<TracerProvider>> NewTracerProvider(
    std::string_view address, const Attributes& attributes,
    const std::map<std::string, std::string>& openTelemetry = {});

// When `config` has an address, installs the provider, the propagator and a contextual default
// tracer named after the plugin, which records the tenant that `tenantOf` finds in a span's
// context. Logs the debug line "Tracing" with "enabled" and "propagation". Fails with
// "new trace provider: %w" or "new propagator format: %w".
core::Error SetupTracer(std::string_view pluginID, const Opts& opts, const TracingConfig& config,
                        TenantLookup tenantOf = {});

// The trace identifier of the span in `ctx` as 32 lower-case hex digits; "" when there is none.
std::string TraceIDFromContext(const core::Context& ctx);

// The exit step: when the installed provider can be shut down, logs "Closing tracing" and shuts
// it down within 5 seconds, flushing queued spans; a failure is logged as
// "error while shutting down tracer".
void CloseTracing();

}  // namespace orbiq::observability::tracing
