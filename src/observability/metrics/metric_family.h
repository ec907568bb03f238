// What a gathering produces: plain snapshots of metric families, independent of the live metrics
// they were read from. The text format writes these; tests and the diagnostics adapter read them.
// Plain data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orbiq::observability::metrics {

enum class MetricType { Counter, Gauge, Histogram };
// "counter", "gauge", "histogram": the TYPE line's words.
const char* MetricTypeName(MetricType type);

struct LabelPair {
  std::string Name;
  std::string Value;
};

struct Bucket {
  double UpperBound = 0;  // inclusive; the implicit +Inf bucket is not listed
  uint64_t CumulativeCount = 0;
};

struct HistogramData {
  std::vector<Bucket> Buckets;  // ascending upper bounds
  uint64_t Count = 0;           // all observations, the +Inf bucket
  double Sum = 0;
};

struct Metric {
  std::vector<LabelPair> Labels;  // in the family's label-name order
  double Value = 0;               // counters and gauges
  HistogramData Histogram;        // histograms
};

struct MetricFamily {
  std::string Name;
  std::string Help;
  MetricType Type = MetricType::Counter;
  std::vector<Metric> Metrics;
};

}  // namespace orbiq::observability::metrics
