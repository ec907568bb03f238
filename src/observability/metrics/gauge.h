// A gauge: a value that goes up and down. Every operation is one atomic step on a double, so any
// number of threads may update and read it at once.
#pragma once

#include <atomic>

#include "observability/metrics/metric_family.h"

namespace orbiq::observability::metrics {

class Gauge {
 public:
  struct Config {};
  static constexpr MetricType kType = MetricType::Gauge;

  Gauge() = default;
  explicit Gauge(const Config&) {}
  Gauge(const Gauge&) = delete;
  Gauge& operator=(const Gauge&) = delete;

  void Set(double value) { value_.store(value, std::memory_order_relaxed); }
  void Inc() { Add(1); }
  void Dec() { Add(-1); }
  void Add(double delta) { value_.fetch_add(delta, std::memory_order_relaxed); }
  void Sub(double delta) { Add(-delta); }
  double Value() const { return value_.load(std::memory_order_relaxed); }

  void Write(Metric& out) const { out.Value = Value(); }

 private:
  std::atomic<double> value_{0};
};

}  // namespace orbiq::observability::metrics
