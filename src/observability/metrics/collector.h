// A source of metric families for a registry. Describe names the families a collector may
// produce (the registry refuses a second collector claiming a name already taken); Collect
// appends the current snapshots. Both are called from any thread, concurrently with updates.
#pragma once

#include <string>
#include <vector>

#include "observability/metrics/metric_family.h"

namespace orbiq::observability::metrics {

class Collector {
 public:
  virtual ~Collector() = default;
  virtual std::vector<std::string> Describe() const = 0;
  // Appends one snapshot per family it has; a family left out (or without metrics) is dropped.
  virtual void Collect(std::vector<MetricFamily>& out) const = 0;
};

}  // namespace orbiq::observability::metrics
