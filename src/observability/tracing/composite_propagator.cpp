// Several propagators as one, and the choice of propagators from the host's list.
#include <utility>

#include "core/strings.h"
#include "observability/tracing/internal/text.h"
#include "observability/tracing/propagation.h"

namespace orbiq::observability::tracing {

namespace {

class Composite : public TextMapPropagator {
 public:
  explicit Composite(std::vector<std::shared_ptr<const TextMapPropagator>> parts)
      : parts_(std::move(parts)) {}

  // Threads the context through the parts, each one receiving the previous one's result. A part
  // that finds nothing returns its input, so what an earlier part extracted stays in place.
  core::Context Extract(const core::Context& ctx, const TextMapCarrier& carrier) const override {
    core::Context out = ctx;
    for (const auto& part : parts_) out = part->Extract(out, carrier);
    return out;
  }

  void Inject(const core::Context& ctx, TextMapCarrier& carrier) const override {
    for (const auto& part : parts_) part->Inject(ctx, carrier);
  }

  // Names come in part order and are not deduplicated: a header that two parts share is listed
  // twice.
  std::vector<std::string> Fields() const override {
    std::vector<std::string> fields;
    for (const auto& part : parts_) {
      // The temporary vector from Fields() lives until the loop ends, so its strings can be moved
      // out instead of copied.
      for (std::string& field : part->Fields()) fields.push_back(std::move(field));
    }
    return fields;
  }

 private:
  const std::vector<std::shared_ptr<const TextMapPropagator>> parts_;
};

}  // namespace

std::shared_ptr<const TextMapPropagator> CompositePropagator(
    std::vector<std::shared_ptr<const TextMapPropagator>> parts) {
  return std::make_shared<const Composite>(std::move(parts));
}

core::Result<std::shared_ptr<const TextMapPropagator>> NewTextMapPropagator(std::string_view list) {
  std::vector<std::shared_ptr<const TextMapPropagator>> parts;
  for (std::string_view piece : SplitText(list, ',')) {
    // An empty list is split into one empty piece, so it leaves `parts` empty, as "," does. Since
    // nothing is trimmed, "w3c, jaeger" fails on " jaeger".
    if (piece.empty()) continue;
    if (piece == "w3c") {
      parts.push_back(TraceContextPropagator());
    } else if (piece == "jaeger") {
      parts.push_back(JaegerPropagator());
    } else {
      return core::NewError("unsupported OpenTelemetry propagator: " + core::Quote(piece));
    }
  }
  // Baggage is added only by this default; an explicit "w3c" gives trace context without it.
  if (parts.empty()) return CompositePropagator({TraceContextPropagator(), BaggagePropagator()});
  if (parts.size() == 1) return parts[0];
  return CompositePropagator(std::move(parts));
}

}  // namespace orbiq::observability::tracing
