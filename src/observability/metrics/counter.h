// A counter: a value that only goes up. Updates are lock-free (whole increments are one atomic
// add, fractional ones a compare-and-swap on a second cell), so any number of threads may update
// and read it at once; a read sees every update that happened before it.
#pragma once

#include <atomic>
#include <cstdint>

#include "observability/metrics/metric_family.h"

namespace orbiq::observability::metrics {

class Counter {
 public:
  struct Config {};  // counters need nothing beyond their family's options
  static constexpr MetricType kType = MetricType::Counter;

  Counter() = default;
  explicit Counter(const Config&) {}
  Counter(const Counter&) = delete;
  Counter& operator=(const Counter&) = delete;

  void Inc() { whole_.fetch_add(1, std::memory_order_relaxed); }
  // A negative value is a programming error: "counter cannot decrease in value".
  void Add(double value);
  double Value() const;

  void Write(Metric& out) const { out.Value = Value(); }

 private:
  // Whole increments stay exact beyond 2^53 and cost a single atomic add.
  std::atomic<uint64_t> whole_{0};
  std::atomic<double> fraction_{0};
};

}  // namespace orbiq::observability::metrics
