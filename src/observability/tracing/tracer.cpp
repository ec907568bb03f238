/*
 * Starts spans and decides for each one whether it is recorded. An SDK tracer takes the parent
 * from ctx, chooses the identifiers, asks the sampler, and builds either a recording span tied to
 * the processor or a non-recording one; the returned context carries it in both cases. The
 * provider and its tracers share one ProviderState, so shutting down the provider also reaches
 * tracers handed out earlier. The no-op tracer makes no identifiers and passes on the span context
 * it finds.
 */
#include "observability/tracing/tracer.h"

#include <atomic>
#include <string>

namespace orbiq::observability::tracing {

namespace {

class NoopTracer : public Tracer {
 public:
  std::pair<core::Context, std::shared_ptr<Span>> Start(const core::Context& ctx, std::string_view,
                                                        SpanStartOptions) override {
    auto span = Span::NonRecording(SpanContextFromContext(ctx));
    return {ContextWithSpan(ctx, span), span};
  }
};

std::shared_ptr<Tracer> noopTracer() {
  static const auto tracer = std::make_shared<NoopTracer>();
  return tracer;
}

class Noop : public Provider {
 public:
  std::shared_ptr<observability::tracing::Tracer> Tracer(std::string_view,
                                                         std::string_view) override {
    return noopTracer();
  }
};

class NoopShutdown : public TracerProvider {
 public:
  std::shared_ptr<observability::tracing::Tracer> Tracer(std::string_view,
                                                         std::string_view) override {
    return noopTracer();
  }
  core::Error Shutdown(const core::Context&) override { return {}; }
};

// What the tracers of one provider share.
struct ProviderState {
  std::shared_ptr<SpanProcessor> processor;
  std::shared_ptr<const Sampler> sampler;
  std::shared_ptr<const Resource> resource;
  // Set by the provider's Shutdown while tracers on other threads read it, hence atomic. The other
  // fields are filled in before the state is shared.
  std::atomic<bool> shutDown{false};
};

class SdkTracer : public Tracer {
 public:
  SdkTracer(std::shared_ptr<ProviderState> state, InstrumentationScope scope)
      : state_(std::move(state)), scope_(std::move(scope)) {}

  std::pair<core::Context, std::shared_ptr<Span>> Start(const core::Context& ctx,
                                                        std::string_view name,
                                                        SpanStartOptions options) override {
    SpanContext parent = SpanContextFromContext(ctx);
    SpanContext spanContext;
    // A valid parent's trace is continued; without one this span is the root of a new trace.
    spanContext.traceID = parent.IsValid() ? parent.traceID : NewTraceID();
    spanContext.spanID = NewSpanID();
    spanContext.traceState = parent.traceState;
    // After shutdown the sampler is no longer asked. The trace id must be chosen before this point
    // because the sampler receives it.
    bool sampled = !state_->shutDown.load(std::memory_order_acquire) &&
                   state_->sampler->ShouldSample(parent, spanContext.traceID, name, options.kind) ==
                       SamplingDecision::RecordAndSample;
    std::shared_ptr<Span> span;
    if (!sampled) {
      // An unsampled span still has its own span id and the right trace id, with the flags left at
      // 0, so its children and the processes it calls stay in the same trace.
      span = Span::NonRecording(std::move(spanContext));
    } else {
      spanContext.traceFlags = TraceFlagsSampled;
      SpanData data;
      data.spanContext = std::move(spanContext);
      // A root span keeps the default parent id.
      if (parent.IsValid()) data.parentSpanID = parent.spanID;
      data.name = std::string(name);
      data.kind = options.kind;
      data.attributes = std::move(options.attributes);
      // Copied, not moved: the tracer needs its scope again for the next span. The resource is
      // shared by pointer.
      data.scope = scope_;
      data.resource = state_->resource;
      span = std::make_shared<Span>(std::move(data), state_->processor);
    }
    return {ContextWithSpan(ctx, span), span};
  }

 private:
  // Shared ownership lets a tracer go on working after its provider is destroyed.
  const std::shared_ptr<ProviderState> state_;
  const InstrumentationScope scope_;
};

class SdkProvider : public TracerProvider {
 public:
  explicit SdkProvider(std::shared_ptr<ProviderState> state) : state_(std::move(state)) {}

  std::shared_ptr<observability::tracing::Tracer> Tracer(std::string_view name,
                                                         std::string_view version) override {
    return std::make_shared<SdkTracer>(
        state_, InstrumentationScope{std::string(name), std::string(version)});
  }

  core::Error Shutdown(const core::Context& ctx) override {
    // The exchange lets one caller through to the processor; later calls return success at once,
    // without waiting for the first or learning its error. The flag is set before the processor
    // stops, so spans started meanwhile see it.
    if (state_->shutDown.exchange(true)) return {};
    return state_->processor->Shutdown(ctx);
  }

 private:
  const std::shared_ptr<ProviderState> state_;
};

}  // namespace

std::shared_ptr<Provider> NoopProvider() {
  static const auto provider = std::make_shared<Noop>();
  return provider;
}

std::shared_ptr<TracerProvider> NewNoopTracerProvider() { return std::make_shared<NoopShutdown>(); }

std::shared_ptr<TracerProvider> NewSdkTracerProvider(std::shared_ptr<SpanProcessor> processor,
                                                     std::shared_ptr<const Sampler> sampler,
                                                     Resource resource) {
  auto state = std::make_shared<ProviderState>();
  state->processor = std::move(processor);
  state->sampler = std::move(sampler);
  // Moved into one shared constant object, so spans need only a pointer to it.
  state->resource = std::make_shared<const Resource>(std::move(resource));
  return std::make_shared<SdkProvider>(std::move(state));
}

}  // namespace orbiq::observability::tracing
