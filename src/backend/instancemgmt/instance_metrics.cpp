#include "backend/instancemgmt/instance_metrics.h"

#include <memory>

#include "backend/metrics/family.h"

namespace orbiq::backend::instancemgmt {

InstanceMetrics RegisterInstanceMetrics(metrics::Registry& registry) {
  auto active = std::make_shared<metrics::GaugeVec>(metrics::Opts{
      .Namespace = "plugins",
      .Name = "active_instances",
      .Help = "The number of active plugin instances"});
  auto created = std::make_shared<metrics::CounterVec>(metrics::Opts{
      .Namespace = "plugins",
      .Name = "datasource_instances_total",
      .Help = "The total number of data source instances created"});
  registry.MustRegister(active);
  registry.MustRegister(created);
  return InstanceMetrics{.activeInstances = &active->Get(), .instancesCreated = &created->Get()};
}

InstanceMetrics DefaultInstanceMetrics() {
  static const InstanceMetrics metrics = RegisterInstanceMetrics(metrics::DefaultRegistry());
  return metrics;
}

}  // namespace orbiq::backend::instancemgmt
