/*
 * Implements spans and their place in a context. A non-null processor_ marks a span as recording:
 * setters check it under the lock, and End takes it away, which both freezes the span and hands
 * its data on once. The span context is kept apart from that data, so it can be read without
 * locking and after the end.
 */
#include "observability/tracing/span.h"

#include <chrono>
#include <utility>

#include "core/mutex.h"

namespace orbiq::observability::tracing {

namespace {
const core::ContextKey<std::shared_ptr<Span>> spanKey;
}  // namespace

uint64_t NowUnixNano() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

// spanContext_ is declared before data_, so it is copied before start is moved from.
Span::Span(SpanData start, std::shared_ptr<SpanProcessor> processor)
    : spanContext_(start.spanContext), data_(std::move(start)), processor_(std::move(processor)) {
  // Zero means the caller gave no start time.
  if (data_.startTimeUnixNano == 0) data_.startTimeUnixNano = NowUnixNano();
  // Initial attributes are added again one by one so that they obey the same rules as later ones:
  // of 130 distinct keys, 128 are kept and 2 counted as dropped.
  Attributes initial = std::move(data_.attributes);
  data_.attributes.clear();
  for (Attribute& attribute : initial) {
    setAttributeLocked(std::move(attribute.key), std::move(attribute.value));
  }
}

std::shared_ptr<Span> Span::NonRecording(SpanContext spanContext) {
  // Uses new because the constructor is private and std::make_shared could not reach it.
  return std::shared_ptr<Span>(new Span(std::move(spanContext)));
}

bool Span::IsRecording() const {
  core::MutexLock lock(mu_);
  return processor_ != nullptr;
}

void Span::setAttributeLocked(std::string key, AttributeValue value) {
  for (Attribute& existing : data_.attributes) {
    if (existing.key == key) {
      existing.value = std::move(value);
      return;
    }
  }
  // Checked after the search for an existing key, so a full span still accepts new values for keys
  // it has.
  if (data_.attributes.size() >= kMaxSpanAttributes) {
    ++data_.droppedAttributes;
    return;
  }
  data_.attributes.push_back({std::move(key), std::move(value)});
}

void Span::SetAttribute(std::string key, AttributeValue value) {
  core::MutexLock lock(mu_);
  if (processor_) setAttributeLocked(std::move(key), std::move(value));
}

void Span::SetAttributes(const Attributes& attributes) {
  core::MutexLock lock(mu_);
  if (!processor_) return;
  for (const Attribute& attribute : attributes) setAttributeLocked(attribute.key, attribute.value);
}

void Span::SetStatus(StatusCode code, std::string_view description) {
  core::MutexLock lock(mu_);
  // After Ok, an Error changes nothing; after Error, an Ok replaces it and clears the message.
  if (!processor_ || code == StatusCodeUnset || data_.statusCode == StatusCodeOk) return;
  data_.statusCode = code;
  data_.statusMessage = code == StatusCodeError ? std::string(description) : std::string();
}

void Span::End() {
  std::shared_ptr<SpanProcessor> processor;
  SpanData data;
  {
    core::MutexLock lock(mu_);
    if (!processor_) return;
    // Taken under the lock, so of several concurrent End calls one gets the processor and the rest
    // return early.
    processor = std::move(processor_);
    processor_ = nullptr;
    data_.endTimeUnixNano = NowUnixNano();
    data = std::move(data_);
  }
  // Outside the lock: the processor may block briefly on its own queue.
  processor->OnEnd(std::move(data));
}

core::Context ContextWithSpan(const core::Context& ctx, std::shared_ptr<Span> span) {
  return core::WithValue(ctx, spanKey, std::move(span));
}

std::shared_ptr<Span> SpanFromContext(const core::Context& ctx) {
  // Value gives a pointer to the stored entry, null when the context holds no span.
  const std::shared_ptr<Span>* span = ctx.Value(spanKey);
  return span == nullptr ? nullptr : *span;
}

SpanContext SpanContextFromContext(const core::Context& ctx) {
  auto span = SpanFromContext(ctx);
  return span ? span->GetSpanContext() : SpanContext{};
}

core::Context ContextWithRemoteSpanContext(const core::Context& ctx, SpanContext spanContext) {
  // Set here whatever the caller passed, so the context is always marked as coming from another
  // process.
  spanContext.remote = true;
  return ContextWithSpan(ctx, Span::NonRecording(std::move(spanContext)));
}

}  // namespace orbiq::observability::tracing
