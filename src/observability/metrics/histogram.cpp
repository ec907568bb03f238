/*
 * Counts each observation in exactly one slot and leaves the adding up to Read, so an update costs
 * one search and two atomic adds. The constructor fixes the bounds both methods rely on; the slot
 * after the last bound stands for +Inf.
 */
#include "observability/metrics/histogram.h"

#include <algorithm>
#include <cmath>

#include "core/error.h"

namespace orbiq::observability::metrics {

Histogram::Histogram(const Config& config) : upperBounds_(config.Buckets) {
  // A closing +Inf is implied by the extra slot, so {1, 5, +Inf} is kept as {1, 5} with three
  // counters.
  if (!upperBounds_.empty() && std::isinf(upperBounds_.back()) && upperBounds_.back() > 0) {
    upperBounds_.pop_back();
  }
  if (upperBounds_.empty()) throw core::ProgrammingError("histogram needs at least one bucket");
  for (size_t i = 0; i < upperBounds_.size(); i++) {
    // Equal neighbours fail too; the binary search in Observe needs sorted bounds.
    if (std::isnan(upperBounds_[i]) || (i > 0 && !(upperBounds_[i - 1] < upperBounds_[i]))) {
      throw core::ProgrammingError("histogram buckets must be in increasing order");
    }
  }
  counts_ = std::make_unique<std::atomic<uint64_t>[]>(upperBounds_.size() + 1);
}

void Histogram::Observe(double value) {
  // The first bound at or above the value; NaN and values above every bound land in +Inf.
  size_t bucket = std::isnan(value)
                      ? upperBounds_.size()
                      : std::lower_bound(upperBounds_.begin(), upperBounds_.end(), value) -
                            upperBounds_.begin();
  counts_[bucket].fetch_add(1, std::memory_order_relaxed);
  sum_.fetch_add(value, std::memory_order_relaxed);
}

// Slots holding 2, 3 and 1 give cumulative buckets 2 and 5 and a Count of 6.
HistogramData Histogram::Read() const {
  HistogramData data;
  data.Buckets.reserve(upperBounds_.size());
  uint64_t cumulative = 0;
  for (size_t i = 0; i < upperBounds_.size(); i++) {
    cumulative += counts_[i].load(std::memory_order_relaxed);
    data.Buckets.push_back({upperBounds_[i], cumulative});
  }
  data.Count = cumulative + counts_[upperBounds_.size()].load(std::memory_order_relaxed);
  data.Sum = sum_.load(std::memory_order_relaxed);
  return data;
}

}  // namespace orbiq::observability::metrics
