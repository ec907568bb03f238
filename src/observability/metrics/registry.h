// Folder observability/metrics: the metrics registry, its metric kinds, the process metrics and
// the Prometheus text format. No gRPC here: the call metrics live with serving (backend/serve).
//
// The registry: the set of collectors whose families a gathering returns. Register refuses a
// collector that claims a family name already taken. Gather collects every collector, drops
// families without metrics, sorts the metrics of each family by their label values and the
// families by name. Register and Gather are thread-safe and may run concurrently with metric
// updates; a gathering sees each metric's value at the moment it reads it.
//
// DefaultRegistry() is the process-wide registry (with the process collector) that every
// component registers its metrics on and that metric collection reads.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/mutex.h"
#include "core/result.h"
#include "observability/metrics/collector.h"
#include "observability/metrics/metric_family.h"

namespace orbiq::observability::metrics {

class Gatherer {
 public:
  virtual ~Gatherer() = default;
  virtual core::Result<std::vector<MetricFamily>> Gather() const = 0;
};

class Registry final : public Gatherer {
 public:
  // Fails for a null collector, one that describes no family, or one that claims a family name
  // that is already registered.
  core::Error Register(std::shared_ptr<const Collector> collector);
  // Register for start-up code, where a failure is a programming error.
  void MustRegister(std::shared_ptr<const Collector> collector);

  // Fails when a collector produces a family it did not describe, or one family twice.
  core::Result<std::vector<MetricFamily>> Gather() const override;

 private:
  mutable core::Mutex mu_;
  std::vector<std::shared_ptr<const Collector>> collectors_ ORBIQ_GUARDED_BY(mu_);
  std::set<std::string> names_ ORBIQ_GUARDED_BY(mu_);
};

Registry& DefaultRegistry();

}  // namespace orbiq::observability::metrics
