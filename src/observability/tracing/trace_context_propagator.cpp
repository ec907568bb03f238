// W3C Trace Context: traceparent "00-<trace id>-<parent id>-<flags>" and tracestate.
#include <fmt/format.h>

#include <optional>
#include <string>

#include "observability/tracing/internal/trace_state.h"
#include "observability/tracing/propagation.h"
#include "observability/tracing/span.h"

namespace orbiq::observability::tracing {

namespace {

constexpr std::string_view kTraceParent = "traceparent";
constexpr std::string_view kTraceState = "tracestate";
// 2 version digits, 32 of trace id, 16 of parent id and 2 of flags, plus three dashes.
constexpr size_t kVersion0Length = 55;

std::optional<SpanContext> parseTraceParent(std::string_view header) {
  // Comes first because the fixed offsets below rely on this length; empty text ends here too.
  if (header.size() < kVersion0Length) return std::nullopt;
  auto version = ParseHexID<1>(header.substr(0, 2), false);
  if (!version || (*version)[0] == 0xff) return std::nullopt;
  // Version 00 is exactly 55 characters; later versions may append fields after a dash.
  if ((*version)[0] == 0 && header.size() != kVersion0Length) return std::nullopt;
  // A longer header passes only if its extra part starts with a dash at index 55; that part is
  // otherwise ignored.
  if (header.size() > kVersion0Length && header[kVersion0Length] != '-') return std::nullopt;
  if (header[2] != '-' || header[35] != '-' || header[52] != '-') return std::nullopt;
  auto traceID = ParseHexID<16>(header.substr(3, 32), false);
  auto spanID = ParseHexID<8>(header.substr(36, 16), false);
  auto flags = ParseHexID<1>(header.substr(53, 2), false);
  if (!traceID || !spanID || !flags || IsZero(*traceID) || IsZero(*spanID)) return std::nullopt;
  SpanContext spanContext;
  spanContext.traceID = *traceID;
  spanContext.spanID = *spanID;
  // Only the sampled bit is kept, so flags "03" are stored as 01.
  spanContext.traceFlags = (*flags)[0] & TraceFlagsSampled;
  spanContext.remote = true;
  return spanContext;
}

class TraceContext : public TextMapPropagator {
 public:
  core::Context Extract(const core::Context& ctx, const TextMapCarrier& carrier) const override {
    auto spanContext = parseTraceParent(carrier.Get(kTraceParent));
    // Without a usable parent the context comes back unchanged and the trace state is not read, as
    // it means nothing on its own.
    if (!spanContext) return ctx;
    // A malformed trace state is dropped; the parent stays.
    spanContext->traceState = NormalizeTraceState(carrier.Get(kTraceState)).value_or("");
    return ContextWithRemoteSpanContext(ctx, std::move(*spanContext));
  }

  void Inject(const core::Context& ctx, TextMapCarrier& carrier) const override {
    SpanContext spanContext = SpanContextFromContext(ctx);
    if (!spanContext.IsValid()) return;
    // The version written is 00 whatever version was received, since only the version 00 fields
    // were kept. The flags come out as "00" or "01".
    carrier.Set(kTraceParent,
                fmt::format("00-{}-{}-{:02x}", Hex(spanContext.traceID), Hex(spanContext.spanID),
                            spanContext.traceFlags & TraceFlagsSampled));
    if (!spanContext.traceState.empty()) carrier.Set(kTraceState, spanContext.traceState);
  }

  std::vector<std::string> Fields() const override {
    return {std::string(kTraceParent), std::string(kTraceState)};
  }
};

}  // namespace

std::shared_ptr<const TextMapPropagator> TraceContextPropagator() {
  // The propagator holds no state, so one instance, made on the first call, serves all callers and
  // threads.
  static const auto propagator = std::make_shared<const TraceContext>();
  return propagator;
}

}  // namespace orbiq::observability::tracing
