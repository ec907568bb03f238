/*
 * Turns the start-up settings into a working trace pipeline and tears it down at exit. Settings
 * are first copied into a plain config; the set-up then builds exporter, batching processor,
 * provider and propagator from that copy and installs them process-wide. The exit step finds the
 * provider again through the global accessor, so it needs no handle from the set-up.
 */
#include "observability/tracing/setup.h"

#include <chrono>
#include <utility>

#include "observability/log/logger.h"
#include "observability/tracing/batch_span_processor.h"
#include "observability/tracing/global.h"
#include "observability/tracing/otlp_exporter.h"
#include "observability/tracing/propagation.h"
#include "observability/tracing/resource.h"
#include "observability/tracing/sampler.h"

namespace orbiq::observability::tracing {

namespace {
// Shorter than the batch processor's default export time-out of 30 seconds, so an export that
// hangs at exit is cancelled by this limit first.
constexpr std::chrono::seconds kShutdownDeadline{5};
}  // namespace

// Also the filter for what reaches the processor and resource options: a variable missing here is
// never copied into the config, so reading it further down finds nothing.
const std::vector<const char*>& OpenTelemetryVariables() {
  static const std::vector<const char*> names = {
      "OTEL_RESOURCE_ATTRIBUTES", "OTEL_SERVICE_NAME",       "OTEL_BSP_MAX_QUEUE_SIZE",
      "OTEL_BSP_SCHEDULE_DELAY",  "OTEL_BSP_EXPORT_TIMEOUT", "OTEL_BSP_MAX_EXPORT_BATCH_SIZE",
  };
  return names;
}

TracingConfig getTracingConfig(const core::Environment& lookup) {
  TracingConfig config;
  if (auto address = lookup("OB_INSTANCE_OTLP_ADDRESS")) {
    config.Address = *address;
    config.Propagation = lookup("OB_INSTANCE_OTLP_PROPAGATION").value_or("");
  }
  config.PluginVersion = lookup("OB_PLUGIN_VERSION");
  for (const char* name : OpenTelemetryVariables()) {
    if (auto value = lookup(name)) config.OpenTelemetry.emplace(name, std::move(*value));
  }
  return config;
}

// Both keys are present in the result even when no version is found; service.version is then "".
// The build's version is tried first, and a failed lookup or an empty version falls through to
// `pluginVersion`.
Attributes getTracerCustomAttributes(std::string_view pluginID,
                                     const std::optional<std::string>& pluginVersion,
                                     const BuildInfoSource& buildInfo) {
  std::string version;
  auto info = buildInfo();
  if (!info.ok()) {
    log::DefaultLogger()->Debug("Failed to get build info", {"error", info.error()});
  } else {
    version = info->Version;
  }
  if (version.empty() && pluginVersion) version = *pluginVersion;
  return {{"service.name", std::string(pluginID)}, {"service.version", version}};
}

core::Result<std::shared_ptr<TracerProvider>> NewTracerProvider(
    std::string_view address, const Attributes& attributes,
    const std::map<std::string, std::string>& openTelemetry) {
  if (address.empty()) return NewNoopTracerProvider();
  // Options and resource read from this table, not from the process environment.
  const core::Environment lookup = core::EnvironmentOf(openTelemetry);
  ORBIQ_ASSIGN_OR_RETURN(auto exporter, NewOtlpGrpcExporter(address));
  auto processor = std::make_shared<BatchSpanProcessor>(std::move(exporter),
                                                        BatchSpanProcessorOptionsFromEnv(lookup));
  // A call arriving with an unsampled parent stays unsampled; only spans without a parent are
  // sampled unconditionally.
  return NewSdkTracerProvider(std::move(processor), ParentBasedSampler(AlwaysOnSampler()),
                              NewResource(attributes, lookup));
}

core::Error SetupTracer(std::string_view pluginID, const Opts& opts, const TracingConfig& config,
                        TenantLookup tenantOf) {
  if (!config.Address.empty()) {
    Attributes attributes = getTracerCustomAttributes(pluginID, config.PluginVersion);
    attributes.insert(attributes.end(), opts.CustomAttributes.begin(), opts.CustomAttributes.end());
    // Provider and propagator are both built before either is installed, so an error in the
    // address or in the propagation list returns with the globals unchanged.
    auto provider = NewTracerProvider(config.Address, attributes, config.OpenTelemetry);
    if (!provider.ok()) return core::WrapPrefix("new trace provider", provider.error());
    auto propagator = NewTextMapPropagator(config.Propagation);
    if (!propagator.ok()) return core::WrapPrefix("new propagator format", propagator.error());
    InitGlobalTracerProvider(*provider, *propagator);
    SetDefaultTracer(
        std::make_shared<ContextualTracer>((*provider)->Tracer(pluginID), std::move(tenantOf)));
  }
  // Logged with tracing off too; in that case nothing was installed and the global defaults stay
  // in place.
  log::DefaultLogger()->Debug(
      "Tracing", {"enabled", !config.Address.empty(), "propagation", config.Propagation});
  return {};
}

std::string TraceIDFromContext(const core::Context& ctx) {
  SpanContext spanContext = SpanContextFromContext(ctx);
  // Only the trace identifier is tested, so a caller's non-recording span yields its identifier as
  // well.
  return IsZero(spanContext.traceID) ? std::string() : Hex(spanContext.traceID);
}

void CloseTracing() {
  // A null result means the installed provider is of a type without shutdown, so there is nothing
  // to flush.
  auto provider = std::dynamic_pointer_cast<TracerProvider>(GetTracerProvider());
  if (!provider) return;
  log::DefaultLogger()->Debug("Closing tracing");
  auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), kShutdownDeadline);
  core::ScopedCancel release(cancel);
  if (core::Error err = provider->Shutdown(ctx)) {
    log::DefaultLogger()->Error("error while shutting down tracer", {"error", err});
  }
}

}  // namespace orbiq::observability::tracing
