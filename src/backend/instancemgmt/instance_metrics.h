// The two plugin metrics of instance management: the number of active instances (raised when an
// instance is cached, lowered when a replaced one has been disposed) and the number of creation
// attempts. Registered with the namespace "plugins"; both have no labels and read 0 from the
// moment they are registered. The metrics are atomic; the handles may be shared freely.
#pragma once

#include "observability/metrics/counter.h"
#include "observability/metrics/gauge.h"
#include "observability/metrics/registry.h"

namespace orbiq::backend::instancemgmt {

struct InstanceMetrics {
  observability::metrics::Gauge* activeInstances = nullptr;  // "plugins_active_instances"
  observability::metrics::Counter* instancesCreated =
      nullptr;  // "plugins_datasource_instances_total"
};

// Registers both on `registry`, which keeps them alive; a second registration on the same
// registry is a programming error.
InstanceMetrics RegisterInstanceMetrics(observability::metrics::Registry& registry);
// The process's pair, registered on the default registry on the first call (the serving start
// builds the instance manager, and with it these, before it serves anything).
InstanceMetrics DefaultInstanceMetrics();

}  // namespace orbiq::backend::instancemgmt
