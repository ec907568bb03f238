/*
 * Turns environment settings into an installed tracing pipeline and tears that pipeline down
 * again. The configured address decides the path: when it is non-empty, the service attributes and
 * the caller's own go into a provider built as exporter, batching processor, then sampler and
 * resource. The provider and propagator become process-wide state, which is where CloseTracing
 * later finds the provider, so it has to run after SetupTracer to have any effect on it.
 */
#include "backend/tracing/setup.h"

#include <chrono>
#include <utility>

#include "backend/log/logger.h"
#include "backend/log_attributes.h"
#include "backend/tracing/batch_span_processor.h"
#include "backend/tracing/contextual_tracer.h"
#include "backend/tracing/global.h"
#include "backend/tracing/otlp_exporter.h"
#include "backend/tracing/propagation.h"
#include "backend/tracing/resource.h"
#include "backend/tracing/sampler.h"

namespace orbiq::backend::tracing {

namespace {
constexpr std::chrono::seconds kShutdownDeadline{5};

std::string traceIDOf(const core::Context& ctx) {
  SpanContext spanContext = SpanContextFromContext(ctx);
  // An all-zero ID becomes empty text instead of a row of zeros.
  return IsZero(spanContext.traceID) ? std::string() : Hex(spanContext.traceID);
}
}  // namespace

TracingConfig getTracingConfig(const EnvLookup& lookup) {
  auto address = lookup("OB_INSTANCE_OTLP_ADDRESS");
  // Propagation is not even read here, so a value set without an address does not show up in the
  // "Tracing" log line.
  if (!address) return {};
  return {*address, lookup("OB_INSTANCE_OTLP_PROPAGATION").value_or("")};
}

Attributes getTracerCustomAttributes(std::string_view pluginID, const EnvLookup& lookup,
                                     const BuildInfoSource& buildInfo) {
  std::string version;
  auto info = buildInfo();
  if (!info.ok()) {
    log::DefaultLogger()->Debug("Failed to get build info", {"error", info.error()});
  } else {
    version = info->Version;
  }
  // Tests the text, not the lookup result, so build information that is present but has no version
  // also falls back. With neither source, service.version is still sent, as "".
  if (version.empty()) {
    if (auto fromEnv = lookup("OB_PLUGIN_VERSION")) version = *fromEnv;
  }
  return {{"service.name", std::string(pluginID)}, {"service.version", version}};
}

core::Result<std::shared_ptr<TracerProvider>> NewTracerProvider(std::string_view address,
                                                                const Attributes& attributes) {
  if (address.empty()) return NewNoopTracerProvider();
  ORBIQ_ASSIGN_OR_RETURN(auto exporter, NewOtlpGrpcExporter(address));
  auto processor = std::make_shared<BatchSpanProcessor>(std::move(exporter),
                                                        BatchSpanProcessorOptionsFromEnv());
  return NewSdkTracerProvider(std::move(processor), ParentBasedSampler(AlwaysOnSampler()),
                              NewResource(attributes));
}

core::Error SetupTracer(std::string_view pluginID, const Opts& opts) {
  TracingConfig config = getTracingConfig();
  SetTraceIDProvider(traceIDOf);
  if (!config.Address.empty()) {
    Attributes attributes = getTracerCustomAttributes(pluginID);
    // Appending does not replace: a custom "service.name" is passed on after the plugin's own
    // entry, and both reach NewResource.
    attributes.insert(attributes.end(), opts.CustomAttributes.begin(), opts.CustomAttributes.end());
    auto provider = NewTracerProvider(config.Address, attributes);
    if (!provider.ok()) return core::WrapPrefix("new trace provider", provider.error());
    auto propagator = NewTextMapPropagator(config.Propagation);
    if (!propagator.ok()) return core::WrapPrefix("new propagator format", propagator.error());
    // Globals change only once both the provider and the propagator exist, so a failure above
    // installs neither. The trace ID provider set earlier stays in place.
    InitGlobalTracerProvider(*provider, *propagator);
    SetDefaultTracer(std::make_shared<contextualTracer>((*provider)->Tracer(pluginID)));
  }
  log::DefaultLogger()->Debug(
      "Tracing", {"enabled", !config.Address.empty(), "propagation", config.Propagation});
  return {};
}

void CloseTracing() {
  // The cast gives null when the installed provider is of another kind, and then there is nothing
  // to shut down or log.
  auto provider = std::dynamic_pointer_cast<TracerProvider>(GetTracerProvider());
  if (!provider) return;
  log::DefaultLogger()->Debug("Closing tracing");
  // Derived from Background so that no caller's cancellation can cut the flush short; the
  // ScopedCancel removes the pending deadline from the timer once Shutdown returns early.
  auto [ctx, cancel] = core::WithTimeout(core::Context::Background(), kShutdownDeadline);
  core::ScopedCancel release(cancel);
  if (core::Error err = provider->Shutdown(ctx)) {
    log::DefaultLogger()->Error("error while shutting down tracer", {"error", err});
  }
}

}  // namespace orbiq::backend::tracing
