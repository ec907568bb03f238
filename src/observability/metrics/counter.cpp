/*
 * Keeps a counter's total in two atomic cells: whole amounts below 2^64 go to an integer, others
 * entirely to a double, so 3 lands in whole_ and 2.5 in fraction_. Value adds the two.
 */
#include "observability/metrics/counter.h"

#include <cmath>

#include "core/error.h"

namespace orbiq::observability::metrics {

void Counter::Add(double value) {
  if (value < 0) throw core::ProgrammingError("counter cannot decrease in value");
  // 2^64 itself does not fit; below it a whole value converts exactly.
  if (value < 18446744073709551616.0 && std::trunc(value) == value) {
    whole_.fetch_add(static_cast<uint64_t>(value), std::memory_order_relaxed);
    return;
  }
  fraction_.fetch_add(value, std::memory_order_relaxed);
}

double Counter::Value() const {
  return static_cast<double>(whole_.load(std::memory_order_relaxed)) +
         fraction_.load(std::memory_order_relaxed);
}

}  // namespace orbiq::observability::metrics
