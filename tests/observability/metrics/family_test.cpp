#include "observability/metrics/family.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/error.h"

namespace orbiq::observability::metrics {
namespace {

using ::testing::ThrowsMessage;

MetricFamily collectOne(const Collector& collector) {
  std::vector<MetricFamily> out;
  collector.Collect(out);
  EXPECT_EQ(out.size(), 1u);
  return out.empty() ? MetricFamily{} : out[0];
}

TEST(CounterTest, WholeAndFractionalAdditionsStayExact) {
  Counter counter;
  counter.Add(9007199254740992.0);  // 2^53: a double sum would drop each single increment
  counter.Inc();
  counter.Inc();
  EXPECT_EQ(counter.Value(), 9007199254740994.0);
  Counter small;
  small.Inc();
  small.Add(0.5);
  small.Add(2);
  EXPECT_EQ(small.Value(), 3.5);
  EXPECT_THAT([&] { small.Add(-1); },
              ThrowsMessage<core::ProgrammingError>("counter cannot decrease in value"));
}

TEST(HistogramTest, UpperBoundsAreInclusiveAndCountsCumulative) {
  Histogram histogram(Histogram::Config{{0.5, 1, 2}});
  for (double v : {0.5, 0.7, 1.0, 3.0, std::numeric_limits<double>::infinity()}) {
    histogram.Observe(v);
  }
  histogram.Observe(std::nan(""));  // lands in +Inf, as the bounds cannot order it
  HistogramData data = histogram.Read();
  ASSERT_EQ(data.Buckets.size(), 3u);
  EXPECT_EQ(data.Buckets[0].UpperBound, 0.5);
  EXPECT_EQ(data.Buckets[0].CumulativeCount, 1u);
  EXPECT_EQ(data.Buckets[1].CumulativeCount, 3u);
  EXPECT_EQ(data.Buckets[2].CumulativeCount, 3u);
  EXPECT_EQ(data.Count, 6u);
  EXPECT_TRUE(std::isnan(data.Sum));
}

TEST(HistogramTest, RefusesBadBuckets) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_NO_THROW(Histogram(Histogram::Config{{1, 2, inf}}));  // trailing +Inf is implied anyway
  for (const std::vector<double>& bounds :
       {std::vector<double>{}, {inf}, {1, 1}, {2, 1}, {1, std::nan("")}}) {
    EXPECT_THROW(Histogram(Histogram::Config{bounds}), core::ProgrammingError);
  }
}

TEST(FamilyTest, OneMetricPerLabelValueList) {
  CounterVec calls(Opts{.Namespace = "app", .Name = "calls_total", .Help = "Calls."},
                   {"service", "method"});
  calls.WithLabelValues({"a", "b"}).Inc();
  calls.WithLabelValues({"a", "b"}).Inc();
  calls.WithLabelValues({"ab", ""}).Inc();  // same bytes joined, different values
  calls.WithLabelValues({"", "ab"}).Add(5);
  EXPECT_EQ(&calls.WithLabelValues({"a", "b"}), &calls.WithLabelValues({"a", "b"}));

  MetricFamily family = collectOne(calls);
  EXPECT_EQ(family.Name, "app_calls_total");
  EXPECT_EQ(family.Help, "Calls.");
  EXPECT_EQ(family.Type, MetricType::Counter);
  ASSERT_EQ(family.Metrics.size(), 3u);
  EXPECT_EQ(family.Metrics[0].Labels[0].Name, "service");
  EXPECT_EQ(family.Metrics[0].Labels[0].Value, "a");
  EXPECT_EQ(family.Metrics[0].Labels[1].Name, "method");
  EXPECT_EQ(family.Metrics[0].Value, 2);
  EXPECT_EQ(family.Metrics[1].Value, 1);
  EXPECT_EQ(family.Metrics[2].Value, 5);
}

TEST(FamilyTest, ManyLabelSetsSurviveTableGrowth) {
  GaugeVec gauges(Opts{.Name = "g", .Help = "h"}, {"i"});
  std::vector<Gauge*> first;
  for (int i = 0; i < 1000; i++) {
    Gauge& g = gauges.WithLabelValues({std::to_string(i)});
    g.Set(i);
    first.push_back(&g);
  }
  for (int i = 0; i < 1000; i++) {
    ASSERT_EQ(&gauges.WithLabelValues({std::to_string(i)}), first[i]) << i;
  }
  EXPECT_EQ(collectOne(gauges).Metrics.size(), 1000u);
}

TEST(FamilyTest, UnlabelledFamilyHasItsMetricFromTheStart) {
  GaugeVec active(Opts{.Namespace = "plugins", .Name = "active_instances", .Help = "h"});
  MetricFamily family = collectOne(active);
  ASSERT_EQ(family.Metrics.size(), 1u);
  EXPECT_TRUE(family.Metrics[0].Labels.empty());
  EXPECT_EQ(family.Metrics[0].Value, 0);
  active.Get().Inc();
  EXPECT_EQ(collectOne(active).Metrics[0].Value, 1);
}

TEST(FamilyTest, LabelledFamilyWithoutUseCollectsNothing) {
  CounterVec calls(Opts{.Name = "calls_total", .Help = "h"}, {"method"});
  std::vector<MetricFamily> out;
  calls.Collect(out);
  EXPECT_TRUE(out.empty());
}

TEST(FamilyTest, MisuseIsAProgrammingError) {
  CounterVec calls(Opts{.Name = "calls_total", .Help = "h"}, {"service", "method"});
  EXPECT_THAT([&] { calls.WithLabelValues({"only one"}); },
              ThrowsMessage<core::ProgrammingError>(
                  "inconsistent label cardinality for calls_total: expected 2 label values but "
                  "got 1"));
  EXPECT_THAT([] { CounterVec(Opts{.Name = "1st", .Help = "h"}); },
              ThrowsMessage<core::ProgrammingError>("invalid metric name \"1st\""));
  for (const char* label : {"", "__reserved", "has-dash", "9"}) {
    EXPECT_THROW(CounterVec(Opts{.Name = "ok", .Help = "h"}, {label}), core::ProgrammingError)
        << label;
  }
  EXPECT_THAT(
      [] { HistogramVec(Opts{.Name = "h", .Help = "h"}, {"le"}, {{1}}); },
      ThrowsMessage<core::ProgrammingError>("\"le\" is not allowed as label name in histograms"));
  EXPECT_THROW(HistogramVec(Opts{.Name = "h", .Help = "h"}, {"method"}, {{2, 1}}),
               core::ProgrammingError);  // before any label set is used
  EXPECT_NO_THROW(GaugeVec(Opts{.Name = "ns:sub_name", .Help = "h"}, {"le", "_x1"}));
}

TEST(FamilyTest, HistogramFamilyWritesBucketsPerLabelSet) {
  HistogramVec latency(Opts{.Name = "latency_seconds", .Help = "h"}, {"method"},
                       Histogram::Config{{0.1, 1}});
  latency.WithLabelValues({"a"}).Observe(0.05);
  latency.WithLabelValues({"a"}).Observe(0.5);
  latency.WithLabelValues({"b"}).Observe(7);
  MetricFamily family = collectOne(latency);
  EXPECT_EQ(family.Type, MetricType::Histogram);
  ASSERT_EQ(family.Metrics.size(), 2u);
  const HistogramData& a = family.Metrics[0].Histogram;
  EXPECT_EQ(a.Count, 2u);
  EXPECT_DOUBLE_EQ(a.Sum, 0.55);
  ASSERT_EQ(a.Buckets.size(), 2u);
  EXPECT_EQ(a.Buckets[0].CumulativeCount, 1u);
  EXPECT_EQ(a.Buckets[1].CumulativeCount, 2u);
  EXPECT_EQ(family.Metrics[1].Histogram.Buckets[1].CumulativeCount, 0u);
  EXPECT_EQ(family.Metrics[1].Histogram.Count, 1u);
}

}  // namespace
}  // namespace orbiq::observability::metrics
