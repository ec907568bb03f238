// Spans: one timed operation of a trace. A recording span collects its name, kind, times,
// attributes and status and hands a snapshot to its processor when it ends; a non-recording span
// only carries a span context (a caller's, or one that sampling dropped). Spans are shared by
// the call that started them and its handler: every operation is thread-safe, and `End` takes
// effect once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "core/mutex.h"
#include "observability/tracing/attribute.h"
#include "observability/tracing/span_context.h"

namespace orbiq::observability::tracing {

// The numbers are OTLP's.
enum SpanKind : int {
  SpanKindUnspecified = 0,
  SpanKindInternal = 1,
  SpanKindServer = 2,
  SpanKindClient = 3,
  SpanKindProducer = 4,
  SpanKindConsumer = 5,
};
enum StatusCode : int {
  StatusCodeUnset = 0,
  StatusCodeOk = 1,
  StatusCodeError = 2,
};

struct InstrumentationScope {
  std::string name;
  std::string version;
  friend bool operator==(const InstrumentationScope&, const InstrumentationScope&) = default;
};

// The entity that produced the spans (service, runtime, tracing library).
struct Resource {
  Attributes attributes;
};

// Most attributes a span keeps; later new keys are dropped and counted.
inline constexpr size_t kMaxSpanAttributes = 128;

// What a span ended with, as exporters see it.
struct SpanData {
  SpanContext spanContext;
  SpanID parentSpanID{};  // all zero for a root span
  std::string name;
  SpanKind kind = SpanKindInternal;
  uint64_t startTimeUnixNano = 0;
  uint64_t endTimeUnixNano = 0;
  Attributes attributes;
  uint32_t droppedAttributes = 0;
  StatusCode statusCode = StatusCodeUnset;
  std::string statusMessage;
  InstrumentationScope scope;
  std::shared_ptr<const Resource> resource;
};

// Receives ended spans. Implementations must be safe for concurrent calls.
class SpanProcessor {
 public:
  virtual ~SpanProcessor() = default;
  virtual void OnEnd(SpanData span) = 0;
  // Exports what was ended before the call, within ctx.
  virtual core::Error ForceFlush(const core::Context& ctx) = 0;
  // Flushes and stops, within ctx; spans ended afterwards are dropped.
  virtual core::Error Shutdown(const core::Context& ctx) = 0;
};

uint64_t NowUnixNano();

class Span {
 public:
  // A recording span; `processor` receives it when it ends.
  Span(SpanData start, std::shared_ptr<SpanProcessor> processor);
  // A span that records nothing and only carries `spanContext`.
  static std::shared_ptr<Span> NonRecording(SpanContext spanContext);

  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

  const SpanContext& GetSpanContext() const { return spanContext_; }
  bool IsRecording() const;

  // An existing key gets the new value.
  void SetAttribute(std::string key, AttributeValue value);
  void SetAttributes(const Attributes& attributes);
  // Unset is ignored and Ok is final; the description is kept only for Error.
  void SetStatus(StatusCode code, std::string_view description = "");
  void End();

 private:
  explicit Span(SpanContext spanContext) : spanContext_(std::move(spanContext)) {}
  void setAttributeLocked(std::string key, AttributeValue value) ORBIQ_REQUIRES(mu_);

  const SpanContext spanContext_;
  mutable core::Mutex mu_;
  SpanData data_ ORBIQ_GUARDED_BY(mu_);
  std::shared_ptr<SpanProcessor> processor_
      ORBIQ_GUARDED_BY(mu_);  // null once ended or never recording
};

// The span of a context: set by tracers on the context they return and by the propagators for a
// caller's span context.
core::Context ContextWithSpan(const core::Context& ctx, std::shared_ptr<Span> span);
// The span in ctx, or null.
std::shared_ptr<Span> SpanFromContext(const core::Context& ctx);
// The span context of the span in ctx; invalid when there is none.
SpanContext SpanContextFromContext(const core::Context& ctx);
// A context whose span is a non-recording one carrying a caller's span context.
core::Context ContextWithRemoteSpanContext(const core::Context& ctx, SpanContext spanContext);

}  // namespace orbiq::observability::tracing
