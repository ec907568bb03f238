/*
 * Checks a family's names once at construction, then gives the templated Family the parts that
 * don't depend on the metric kind. A lookup hashes its label values here before searching the
 * table, and that step also rejects a list of the wrong length. A collection starts from an empty
 * family and adds one labelled metric per child.
 */
#include "observability/metrics/family.h"

#include <fmt/format.h>

#include <functional>

#include "core/error.h"
#include "core/strings.h"

namespace orbiq::observability::metrics {

FamilyBase::FamilyBase(const Opts& opts, std::vector<std::string> labelNames, MetricType type)
    : name_(opts.FullName()), help_(opts.Help), labelNames_(std::move(labelNames)), type_(type) {
  if (!IsValidMetricName(name_)) {
    throw core::ProgrammingError(fmt::format("invalid metric name {}", core::Quote(name_)));
  }
  for (const std::string& label : labelNames_) {
    if (!IsValidLabelName(label)) {
      throw core::ProgrammingError(fmt::format("invalid label name {}", core::Quote(label)));
    }
    // The text format adds "le" to every bucket line itself.
    if (type_ == MetricType::Histogram && label == "le") {
      throw core::ProgrammingError("\"le\" is not allowed as label name in histograms");
    }
  }
}

// Different lists may still share a hash, so Family compares the values themselves before it
// accepts an entry.
size_t FamilyBase::hashLabelValues(std::span<const std::string_view> values) const {
  if (values.size() != labelNames_.size()) {
    throw core::ProgrammingError(
        fmt::format("inconsistent label cardinality for {}: expected {} label values but got {}",
                    name_, labelNames_.size(), values.size()));
  }
  size_t hash = 14695981039346656037ull;
  for (std::string_view value : values) {
    // Mixing in the length keeps ("ab", "") and ("a", "b") apart.
    hash = (hash ^ std::hash<std::string_view>{}(value)) * 1099511628211ull;
    hash = (hash ^ value.size()) * 1099511628211ull;
  }
  return hash;
}

MetricFamily FamilyBase::emptyFamily() const {
  MetricFamily family;
  family.Name = name_;
  family.Help = help_;
  family.Type = type_;
  return family;
}

// Pairs names with values by position. labelValues must be as long as labelNames_, which holds for
// stored children because hashLabelValues checked their length before insertion.
Metric FamilyBase::metricFor(const std::vector<std::string>& labelValues) const {
  Metric metric;
  metric.Labels.reserve(labelNames_.size());
  for (size_t i = 0; i < labelNames_.size(); i++) {
    metric.Labels.push_back({labelNames_[i], labelValues[i]});
  }
  return metric;
}

}  // namespace orbiq::observability::metrics
