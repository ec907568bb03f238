// Switching tracing on at start-up from the host's environment, and off at exit. SetupTracer
// runs once on the main thread before the gRPC server is built; CloseTracing once on the way out.
//
//   OB_INSTANCE_OTLP_ADDRESS      collector host:port; tracing is on exactly when it is non-empty
//   OB_INSTANCE_OTLP_PROPAGATION  "w3c", "jaeger" or both, comma-separated (default W3C + baggage)
//   OB_PLUGIN_VERSION             service.version when the build information has none
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "backend/buildinfo/build_info.h"
#include "backend/tracing/attribute.h"
#include "backend/tracing/env.h"
#include "backend/tracing/tracer.h"
#include "core/error.h"
#include "core/result.h"

namespace orbiq::backend::tracing {

struct Opts {
  Attributes CustomAttributes;  // added to the resource after the service attributes
};

struct TracingConfig {
  std::string Address;
  std::string Propagation;
};

// Address and propagation from the environment; both empty when the address variable is unset.
TracingConfig getTracingConfig(const EnvLookup& lookup = LookupEnv);

using BuildInfoSource = std::function<core::Result<buildinfo::Info>()>;
// "service.name" = pluginID and "service.version" = the build's version, else OB_PLUGIN_VERSION.
// A build without information logs the debug line "Failed to get build info".
Attributes getTracerCustomAttributes(std::string_view pluginID, const EnvLookup& lookup = LookupEnv,
                                     const BuildInfoSource& buildInfo = buildinfo::GetBuildInfo);

// With an empty address a provider that makes no spans. Otherwise spans go through a batching
// processor (OTEL_BSP_* honoured) to an OTLP/gRPC exporter for `address`, sampled parent-based
// with always-on roots, with `attributes` over the runtime and environment resource.
core::Result<std::shared_ptr<TracerProvider>> NewTracerProvider(std::string_view address,
                                                                const Attributes& attributes);

// Reads the configuration; when an address is set, installs the provider, the propagator and a
// contextual default tracer named after the plugin. Installs the "traceID" log attribute in every
// case and logs the debug line "Tracing" with "enabled" and "propagation". Fails with
// "new trace provider: %w" or "new propagator format: %w".
core::Error SetupTracer(std::string_view pluginID, const Opts& opts);

// The exit step: when the installed provider can be shut down, logs "Closing tracing" and shuts
// it down within 5 seconds, flushing queued spans; a failure is logged as
// "error while shutting down tracer".
void CloseTracing();

}  // namespace orbiq::backend::tracing
