// Sampling: whether a new span is recorded and exported. Samplers are immutable and safe to
// share between threads.
#pragma once

#include <memory>
#include <string_view>

#include "observability/tracing/span.h"
#include "observability/tracing/span_context.h"

namespace orbiq::observability::tracing {

enum class SamplingDecision { Drop, RecordAndSample };

class Sampler {
 public:
  virtual ~Sampler() = default;
  // `parent` is invalid for a root span.
  virtual SamplingDecision ShouldSample(const SpanContext& parent, const TraceID& traceID,
                                        std::string_view name, SpanKind kind) const = 0;
};

std::shared_ptr<const Sampler> AlwaysOnSampler();
std::shared_ptr<const Sampler> AlwaysOffSampler();
// A root span is decided by `root`; a child is sampled exactly when its parent (remote or
// local) is.
std::shared_ptr<const Sampler> ParentBasedSampler(std::shared_ptr<const Sampler> root);

}  // namespace orbiq::observability::tracing
