// W3C Baggage: the "baggage" header.
#include "observability/tracing/baggage.h"
#include "observability/tracing/propagation.h"

namespace orbiq::observability::tracing {

namespace {

constexpr std::string_view kBaggageHeader = "baggage";

class BaggageFormat : public TextMapPropagator {
 public:
  // A missing, malformed or empty header returns ctx unchanged, so baggage it already carries
  // stays in place.
  core::Context Extract(const core::Context& ctx, const TextMapCarrier& carrier) const override {
    std::string header = carrier.Get(kBaggageHeader);
    if (header.empty()) return ctx;
    auto baggage = ParseBaggage(header);
    if (!baggage || baggage->members.empty()) return ctx;
    return ContextWithBaggage(ctx, std::move(*baggage));
  }

  void Inject(const core::Context& ctx, TextMapCarrier& carrier) const override {
    Baggage baggage = BaggageFromContext(ctx);
    // With no members the carrier is not touched, so no empty header is written.
    if (!baggage.members.empty()) carrier.Set(kBaggageHeader, FormatBaggage(baggage));
  }

  std::vector<std::string> Fields() const override { return {std::string(kBaggageHeader)}; }
};

}  // namespace

// The propagator has no state, so all callers share one const instance, created on the first call.
std::shared_ptr<const TextMapPropagator> BaggagePropagator() {
  static const auto propagator = std::make_shared<const BaggageFormat>();
  return propagator;
}

}  // namespace orbiq::observability::tracing
