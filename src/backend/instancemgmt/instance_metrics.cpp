/*
 * Builds a gauge and a counter, hands their ownership to a registry and returns plain pointers to
 * the single series of each. The process-wide pair takes the same path once and is copied out on
 * later calls.
 */
#include "backend/instancemgmt/instance_metrics.h"

#include <memory>

#include "observability/metrics/family.h"

namespace orbiq::backend::instancemgmt {

InstanceMetrics RegisterInstanceMetrics(observability::metrics::Registry& registry) {
  auto active = std::make_shared<observability::metrics::GaugeVec>(
      observability::metrics::Opts{.Namespace = "plugins",
                                   .Name = "active_instances",
                                   .Help = "The number of active plugin instances"});
  auto created = std::make_shared<observability::metrics::CounterVec>(
      observability::metrics::Opts{.Namespace = "plugins",
                                   .Name = "datasource_instances_total",
                                   .Help = "The total number of data source instances created"});
  registry.MustRegister(active);
  registry.MustRegister(created);
  // These pointers refer into the two vectors, so they stay usable only while the registry holds
  // its share of them.
  return InstanceMetrics{.activeInstances = &active->Get(), .instancesCreated = &created->Get()};
}

InstanceMetrics DefaultInstanceMetrics() {
  // A function-local static is initialised once even when first calls race, so this path cannot
  // register the pair twice.
  static const InstanceMetrics metrics =
      RegisterInstanceMetrics(observability::metrics::DefaultRegistry());
  return metrics;
}

}  // namespace orbiq::backend::instancemgmt
