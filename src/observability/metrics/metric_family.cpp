/*
 * Turns a metric type into the word used in text output, with "untyped" for a value outside the
 * enum.
 */
#include "observability/metrics/metric_family.h"

namespace orbiq::observability::metrics {

const char* MetricTypeName(MetricType type) {
  switch (type) {
    case MetricType::Counter:
      return "counter";
    case MetricType::Gauge:
      return "gauge";
    case MetricType::Histogram:
      return "histogram";
  }
  return "untyped";
}

}  // namespace orbiq::observability::metrics
