/*
 * Keeps the registered collectors and merges their output into one ordered list of families.
 * Register claims names under the mutex; Gather copies the collector list under the same mutex,
 * then works on its own copy and checks each collector's output against what that collector
 * describes. A single violation fails the whole gathering, so a caller gets either a consistent
 * list or an error.
 */
#include "observability/metrics/registry.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/mutex.h"
#include "core/strings.h"
#include "observability/metrics/process_collector.h"

namespace orbiq::observability::metrics {
namespace {

// Compares values only, position by position, which relies on the metrics of a family listing
// their labels in the same order. The comparison is textual, so "10" sorts before "9".
bool labelValuesLess(const Metric& a, const Metric& b) {
  return std::lexicographical_compare(
      a.Labels.begin(), a.Labels.end(), b.Labels.begin(), b.Labels.end(),
      [](const LabelPair& x, const LabelPair& y) { return x.Value < y.Value; });
}

}  // namespace

core::Error Registry::Register(std::shared_ptr<const Collector> collector) {
  if (!collector) return core::NewError("collector cannot be nil");
  std::vector<std::string> names = collector->Describe();
  if (names.empty()) return core::NewError("collector describes no metric family");
  core::MutexLock lock(mu_);
  std::set<std::string> claimed;
  for (const std::string& name : names) {
    // `claimed` also catches a collector that describes the same name twice. Nothing is stored
    // until every name has passed, so a refused collector leaves the registry unchanged.
    if (names_.count(name) > 0 || !claimed.insert(name).second) {
      return core::NewError(fmt::format(
          "duplicate metrics collector registration attempted: {} is already registered",
          core::Quote(name)));
    }
  }
  names_.merge(claimed);
  collectors_.push_back(std::move(collector));
  return {};
}

void Registry::MustRegister(std::shared_ptr<const Collector> collector) {
  if (core::Error err = Register(std::move(collector))) throw core::ProgrammingError(err.message());
}

core::Result<std::vector<MetricFamily>> Registry::Gather() const {
  std::vector<std::shared_ptr<const Collector>> collectors;
  {
    core::MutexLock lock(mu_);
    // The copied shared_ptrs keep the collectors alive, and collecting without the lock means a
    // slow collector does not block Register.
    collectors = collectors_;
  }
  std::vector<MetricFamily> families;
  std::set<std::string> seen;
  for (const auto& collector : collectors) {
    const std::vector<std::string> described = collector->Describe();
    // Collect appends to the shared vector, so the families from this index on belong to the
    // current collector.
    const size_t first = families.size();
    collector->Collect(families);
    for (size_t i = first; i < families.size(); i++) {
      const std::string& name = families[i].Name;
      if (std::find(described.begin(), described.end(), name) == described.end()) {
        return core::NewError(
            fmt::format("collected metric family {} was not registered", core::Quote(name)));
      }
      if (!seen.insert(name).second) {
        return core::NewError(
            fmt::format("collected metric family {} more than once", core::Quote(name)));
      }
    }
  }
  // Empty families are dropped only after the checks above, so they too must be described and
  // unique.
  std::erase_if(families, [](const MetricFamily& f) { return f.Metrics.empty(); });
  for (MetricFamily& family : families) {
    std::stable_sort(family.Metrics.begin(), family.Metrics.end(), labelValuesLess);
  }
  std::sort(families.begin(), families.end(),
            [](const MetricFamily& a, const MetricFamily& b) { return a.Name < b.Name; });
  return families;
}

Registry& DefaultRegistry() {
  // The initialiser of a function-local static runs once, even when several threads make the first
  // call together.
  static Registry& registry = *[] {
    auto* r = new Registry();  // never destroyed: collectors may be updated during exit
    r->MustRegister(std::make_shared<ProcessCollector>());
    return r;
  }();
  return registry;
}

}  // namespace orbiq::observability::metrics
