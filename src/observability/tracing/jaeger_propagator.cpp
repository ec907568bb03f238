// Jaeger: "uber-trace-id: {trace-id}:{span-id}:{parent-span-id}:{flags}" in hex. Jaeger's own
// baggage headers are not read.
#include <fmt/format.h>

#include <optional>

#include "observability/tracing/internal/text.h"
#include "observability/tracing/propagation.h"
#include "observability/tracing/span.h"

namespace orbiq::observability::tracing {

namespace {

constexpr std::string_view kUberTraceID = "uber-trace-id";
constexpr uint8_t kJaegerDebug = 0x02;

// Up to 2*N hex digits, left-padded with zeros.
template <size_t N>
std::optional<std::array<uint8_t, N>> parsePadded(std::string_view text) {
  // The size check also keeps 2 * N - text.size() from wrapping around. With N = 16, a 16-digit
  // trace ID gets 16 leading zeros, and a 33-digit one is refused.
  if (text.empty() || text.size() > 2 * N) return std::nullopt;
  std::string padded(2 * N - text.size(), '0');
  padded += text;
  return ParseHexID<N>(padded, true);
}

// Any flaw rejects the whole header, so Extract never sees a half-filled span context. An absent
// header arrives as "" and is rejected too, as it has no colon.
std::optional<SpanContext> parseUberTraceID(std::string_view header) {
  // Jaeger clients may URL-encode the header (":" as "%3A").
  auto decoded = PercentDecode(header);
  if (!decoded) return std::nullopt;
  // The views in `text` and `parts` point into `decoded`, which has to stay alive and unchanged
  // until the fields are parsed.
  std::string_view text = *decoded;
  std::string_view parts[4];
  // Cuts three fields off at their colons and leaves the remainder as the flags: "a1:b2:0:1" gives
  // "a1", "b2", "0" and "1".
  for (int i = 0; i < 3; ++i) {
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    parts[i] = text.substr(0, colon);
    text.remove_prefix(colon + 1);
  }
  parts[3] = text;
  // A fifth field makes the header malformed.
  if (parts[3].find(':') != std::string_view::npos) return std::nullopt;
  auto traceID = parsePadded<16>(parts[0]);
  auto spanID = parsePadded<8>(parts[1]);
  auto parentID = parsePadded<8>(parts[2]);  // deprecated and unused, but must be well-formed
  auto flags = parsePadded<1>(parts[3]);
  // The parent may be zero, which is what Inject writes, but a zero trace or span ID identifies
  // nothing.
  if (!traceID || !spanID || !parentID || !flags || IsZero(*traceID) || IsZero(*spanID)) {
    return std::nullopt;
  }
  // Only the sampling decision is kept from the flags: "2" sets just the debug bit and still
  // yields TraceFlagsSampled, while other bits are discarded.
  SpanContext spanContext;
  spanContext.traceID = *traceID;
  spanContext.spanID = *spanID;
  // A debug trace is always sampled.
  if ((*flags)[0] & (TraceFlagsSampled | kJaegerDebug)) spanContext.traceFlags = TraceFlagsSampled;
  spanContext.remote = true;
  return spanContext;
}

class Jaeger : public TextMapPropagator {
 public:
  core::Context Extract(const core::Context& ctx, const TextMapCarrier& carrier) const override {
    auto spanContext = parseUberTraceID(carrier.Get(kUberTraceID));
    if (!spanContext) return ctx;
    return ContextWithRemoteSpanContext(ctx, std::move(*spanContext));
  }

  // Writes the parent field as 0 and the flags as 0 or 1, so a debug flag that was extracted
  // travels on as plain sampling. The trace state has no place in this format and is not sent.
  void Inject(const core::Context& ctx, TextMapCarrier& carrier) const override {
    SpanContext spanContext = SpanContextFromContext(ctx);
    if (!spanContext.IsValid()) return;
    carrier.Set(kUberTraceID,
                fmt::format("{}:{}:0:{}", Hex(spanContext.traceID), Hex(spanContext.spanID),
                            spanContext.IsSampled() ? 1 : 0));
  }

  std::vector<std::string> Fields() const override { return {std::string(kUberTraceID)}; }
};

}  // namespace

std::shared_ptr<const TextMapPropagator> JaegerPropagator() {
  // The propagator holds no state, so one instance, built on the first call, serves every caller.
  static const auto propagator = std::make_shared<const Jaeger>();
  return propagator;
}

}  // namespace orbiq::observability::tracing
