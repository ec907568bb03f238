// A metric family: one name, help text and list of label names, and one metric (Counter, Gauge
// or Histogram) per distinct list of label values, made on first use and kept for the family's
// lifetime. A family without label names has exactly one metric from the start, so it is always
// gathered; a labelled family is gathered once a label set has been used.
//
// WithLabelValues looks the values up without a lock and without writing shared memory, so
// threads updating different label sets scale; only the first use of a label set takes a lock.
// Keep the returned reference to skip even that lookup on hot paths. Thread-safe.
//
//   auto started = std::make_shared<CounterVec>(Opts{.Name = "calls_total", .Help = "Calls."},
//                                               std::vector<std::string>{"method"});
//   started->WithLabelValues({"QueryData"}).Inc();
#pragma once

#include <algorithm>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/insert_only_table.h"
#include "observability/metrics/collector.h"
#include "observability/metrics/counter.h"
#include "observability/metrics/gauge.h"
#include "observability/metrics/histogram.h"
#include "observability/metrics/opts.h"

namespace orbiq::observability::metrics {

inline constexpr size_t kCacheLine = 64;

// What every family shares, independent of its metric kind.
class FamilyBase : public Collector {
 public:
  const std::string& Name() const { return name_; }
  const std::vector<std::string>& LabelNames() const { return labelNames_; }
  std::vector<std::string> Describe() const override { return {name_}; }

 protected:
  // An invalid metric or label name is a programming error.
  FamilyBase(const Opts& opts, std::vector<std::string> labelNames, MetricType type);

  // The hash of a label-value list; a list of the wrong length is a programming error.
  size_t hashLabelValues(std::span<const std::string_view> values) const;
  MetricFamily emptyFamily() const;
  Metric metricFor(const std::vector<std::string>& labelValues) const;

 private:
  std::string name_;
  std::string help_;
  std::vector<std::string> labelNames_;
  MetricType type_;
};

template <class M>
class Family final : public FamilyBase {
 public:
  explicit Family(const Opts& opts, std::vector<std::string> labelNames = {},
                  typename M::Config config = {})
      : FamilyBase(opts, std::move(labelNames), M::kType), config_(std::move(config)) {
    // A bad configuration (histogram buckets) fails here rather than at the first label set.
    [[maybe_unused]] const M validated(config_);
    if (LabelNames().empty()) WithLabelValues({});
  }

  // The metric for these label values, in the order of the label names.
  M& WithLabelValues(std::initializer_list<std::string_view> values) {
    return WithLabelValues(std::span<const std::string_view>(values.begin(), values.size()));
  }
  M& WithLabelValues(std::span<const std::string_view> values) {
    const size_t hash = hashLabelValues(values);
    const auto matches = [values](const Child& child) {
      return std::equal(values.begin(), values.end(), child.labelValues.begin(),
                        child.labelValues.end());
    };
    return children_.FindOrInsert(hash, matches, values, config_).metric;
  }
  // The one metric of a family without label names.
  M& Get() { return WithLabelValues({}); }

  void Collect(std::vector<MetricFamily>& out) const override {
    MetricFamily family = emptyFamily();
    children_.ForEach([&](const Child& child) {
      Metric metric = metricFor(child.labelValues);
      child.metric.Write(metric);
      family.Metrics.push_back(std::move(metric));
    });
    if (!family.Metrics.empty()) out.push_back(std::move(family));
  }

 private:
  struct Child {
    Child(std::span<const std::string_view> values, const typename M::Config& config)
        : labelValues(values.begin(), values.end()), metric(config) {}
    std::vector<std::string> labelValues;
    // Apart from the label values, which every lookup probing this entry reads.
    alignas(kCacheLine) M metric;
  };

  typename M::Config config_;
  core::InsertOnlyTable<Child> children_;
};

using CounterVec = Family<Counter>;
using GaugeVec = Family<Gauge>;
using HistogramVec = Family<Histogram>;

}  // namespace orbiq::observability::metrics
