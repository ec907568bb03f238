/*
 * Provides the sampling rules as immutable objects behind one interface. Fixed gives the same
 * answer for every span, while ParentBased follows a valid parent and asks its root sampler only
 * when there is none.
 */
#include "observability/tracing/sampler.h"

#include <utility>

namespace orbiq::observability::tracing {

namespace {

class Fixed : public Sampler {
 public:
  explicit Fixed(SamplingDecision decision) : decision_(decision) {}
  SamplingDecision ShouldSample(const SpanContext&, const TraceID&, std::string_view,
                                SpanKind) const override {
    return decision_;
  }

 private:
  const SamplingDecision decision_;
};

class ParentBased : public Sampler {
 public:
  explicit ParentBased(std::shared_ptr<const Sampler> root) : root_(std::move(root)) {}
  SamplingDecision ShouldSample(const SpanContext& parent, const TraceID& traceID,
                                std::string_view name, SpanKind kind) const override {
    // root_ must not be null, since a span without a valid parent is passed straight to it. With a
    // valid parent it is not consulted: an unsampled parent gives Drop even under an always-on
    // root.
    if (!parent.IsValid()) return root_->ShouldSample(parent, traceID, name, kind);
    return parent.IsSampled() ? SamplingDecision::RecordAndSample : SamplingDecision::Drop;
  }

 private:
  const std::shared_ptr<const Sampler> root_;
};

}  // namespace

std::shared_ptr<const Sampler> AlwaysOnSampler() {
  // Built once, thread-safely, on first use; callers share the one instance.
  static const auto sampler = std::make_shared<const Fixed>(SamplingDecision::RecordAndSample);
  return sampler;
}

std::shared_ptr<const Sampler> AlwaysOffSampler() {
  static const auto sampler = std::make_shared<const Fixed>(SamplingDecision::Drop);
  return sampler;
}

std::shared_ptr<const Sampler> ParentBasedSampler(std::shared_ptr<const Sampler> root) {
  return std::make_shared<const ParentBased>(std::move(root));
}

}  // namespace orbiq::observability::tracing
