// Trace-context propagation: reading a caller's span context and baggage from request headers
// (extraction) and writing ours into outgoing ones (injection). Propagators are immutable and
// safe to share between threads; a carrier belongs to one request.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/result.h"

namespace orbiq::observability::tracing {

// Request headers as a propagator sees them. Keys are compared in lower case.
class TextMapCarrier {
 public:
  virtual ~TextMapCarrier() = default;
  // The first value under `key`, or "" when there is none.
  virtual std::string Get(std::string_view key) const = 0;
  virtual void Set(std::string_view key, std::string_view value) = 0;
};

// A carrier over a plain map, keys stored in lower case.
class MapCarrier : public TextMapCarrier {
 public:
  MapCarrier() = default;
  MapCarrier(std::initializer_list<std::pair<const std::string, std::string>> entries);
  std::string Get(std::string_view key) const override;
  void Set(std::string_view key, std::string_view value) override;
  const std::map<std::string, std::string>& entries() const { return entries_; }

 private:
  std::map<std::string, std::string> entries_;
};

class TextMapPropagator {
 public:
  virtual ~TextMapPropagator() = default;
  // ctx with what the carrier holds in this propagator's format; ctx unchanged when the
  // headers are absent or malformed.
  virtual core::Context Extract(const core::Context& ctx, const TextMapCarrier& carrier) const = 0;
  // Writes the span context (or baggage) of ctx; nothing when ctx has none.
  virtual void Inject(const core::Context& ctx, TextMapCarrier& carrier) const = 0;
  // The header names this propagator reads and writes.
  virtual std::vector<std::string> Fields() const = 0;
};

// W3C Trace Context: "traceparent" and "tracestate".
std::shared_ptr<const TextMapPropagator> TraceContextPropagator();
// W3C Baggage: "baggage".
std::shared_ptr<const TextMapPropagator> BaggagePropagator();
// Jaeger: "uber-trace-id".
std::shared_ptr<const TextMapPropagator> JaegerPropagator();
// Each part in order: on extraction a later part's valid span context replaces an earlier one's.
std::shared_ptr<const TextMapPropagator> CompositePropagator(
    std::vector<std::shared_ptr<const TextMapPropagator>> parts);

// From a comma-separated list of "w3c" and "jaeger" (empty pieces skipped, no trimming): none
// gives W3C Trace Context then Baggage, one gives that propagator, several their composite.
// An unknown piece fails with "unsupported OpenTelemetry propagator: %q".
core::Result<std::shared_ptr<const TextMapPropagator>> NewTextMapPropagator(std::string_view list);

}  // namespace orbiq::observability::tracing
