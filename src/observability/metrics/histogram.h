// A histogram: counts observations in buckets with inclusive upper bounds, plus their sum. Each
// observation is two lock-free atomic steps (its bucket and the sum), so any number of threads
// may observe at once. A read derives the count from the buckets, so "+Inf" and the count always
// agree; the sum may lag an observation that is in flight during the read.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "observability/metrics/metric_family.h"

namespace orbiq::observability::metrics {

class Histogram {
 public:
  struct Config {
    // Strictly increasing upper bounds; a trailing +Inf is implied and may be left out.
    std::vector<double> Buckets;
  };
  static constexpr MetricType kType = MetricType::Histogram;

  // Bounds that are empty, not strictly increasing or NaN are a programming error.
  explicit Histogram(const Config& config);
  Histogram(const Histogram&) = delete;
  Histogram& operator=(const Histogram&) = delete;

  void Observe(double value);
  HistogramData Read() const;

  void Write(Metric& out) const { out.Histogram = Read(); }

 private:
  std::vector<double> upperBounds_;                  // without +Inf
  std::unique_ptr<std::atomic<uint64_t>[]> counts_;  // per bucket, +Inf last; not cumulative
  std::atomic<double> sum_{0};
};

}  // namespace orbiq::observability::metrics
