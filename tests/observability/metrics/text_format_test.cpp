/*
 * Checks the text written for metric families, byte for byte. The first test goes the whole way,
 * from live metrics through Registry::Gather to TextFormat, so its expected text also depends on
 * the order Gather gives. The others call FormatSampleValue or WriteTextFamily on hand-made input,
 * which allows values and families that a registry would not readily produce.
 */
#include "observability/metrics/text_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "observability/metrics/family.h"
#include "observability/metrics/registry.h"

namespace orbiq::observability::metrics {
namespace {

// Uses EXPECT because the ASSERT macros only work in functions that return void.
std::string gatherText(const Registry& registry) {
  auto families = registry.Gather();
  EXPECT_TRUE(families.ok());
  auto text = TextFormat(*families);
  EXPECT_TRUE(text.ok()) << text.error().message();
  return text.ok() ? *text : "";
}

TEST(TextFormatTest, WritesEveryKind) {
  Registry registry;
  auto requests = std::make_shared<CounterVec>(
      Opts{.Name = "requests_total", .Help = "Requests.\nSecond line with \\ and \"quotes\"."},
      std::vector<std::string>{"method", "code"});
  auto temperature = std::make_shared<GaugeVec>(Opts{.Name = "temperature", .Help = "Degrees."});
  // The three bounds yield four buckets, as +Inf is added by the formatter or the histogram
  // itself. Buckets are cumulative: 0.001 falls under 0.005, 0.2 under 0.25, and 3 only under
  // +Inf, which gives counts 1, 2, 2, 3 and a sum of 3.201.
  auto latency = std::make_shared<HistogramVec>(Opts{.Name = "latency_seconds", .Help = "Time."},
                                                std::vector<std::string>{"method"},
                                                Histogram::Config{{0.005, 0.25, 1}});
  for (const auto& c :
       std::vector<std::shared_ptr<const Collector>>{requests, temperature, latency}) {
    registry.MustRegister(c);
  }
  requests->WithLabelValues({"get", "200"}).Add(1027);
  // This label value holds a backslash, a quote and a newline, all of which must be escaped. In
  // help text the quote stays as it is, and only the backslash and newline are escaped. The value
  // also sorts before "get", so its line comes first although it was created second.
  requests->WithLabelValues({"a\\b\"c\nd", "500"}).Inc();
  temperature->Get().Set(-12.5);
  latency->WithLabelValues({"get"}).Observe(0.001);
  latency->WithLabelValues({"get"}).Observe(0.2);
  latency->WithLabelValues({"get"}).Observe(3);

  EXPECT_EQ(gatherText(registry),
            "# HELP latency_seconds Time.\n"
            "# TYPE latency_seconds histogram\n"
            "latency_seconds_bucket{method=\"get\",le=\"0.005\"} 1\n"
            "latency_seconds_bucket{method=\"get\",le=\"0.25\"} 2\n"
            "latency_seconds_bucket{method=\"get\",le=\"1\"} 2\n"
            "latency_seconds_bucket{method=\"get\",le=\"+Inf\"} 3\n"
            "latency_seconds_sum{method=\"get\"} 3.201\n"
            "latency_seconds_count{method=\"get\"} 3\n"
            "# HELP requests_total Requests.\\nSecond line with \\\\ and \"quotes\".\n"
            "# TYPE requests_total counter\n"
            "requests_total{method=\"a\\\\b\\\"c\\nd\",code=\"500\"} 1\n"
            "requests_total{method=\"get\",code=\"200\"} 1027\n"
            "# HELP temperature Degrees.\n"
            "# TYPE temperature gauge\n"
            "temperature -12.5\n");
}

TEST(TextFormatTest, SampleValuesRoundTrip) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    const char* want;
  };
  // The text is the shortest that reads back as the same double. Plain notation is expected for
  // 123456 and 0.0001, exponents for 1234567 and 1e-5, with at least two exponent digits except
  // where three are needed. The largest and smallest positive doubles mark the ends of the range.
  for (const Case& c : {
           Case{0, "0"},
           Case{1, "1"},
           Case{-1, "-1"},
           Case{0.1, "0.1"},
           Case{123456, "123456"},
           Case{1234567, "1.234567e+06"},
           Case{1e-5, "1e-05"},
           Case{0.0001, "0.0001"},
           Case{1.8446744073709552e19, "1.8446744073709552e+19"},
           Case{std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
           Case{std::numeric_limits<double>::denorm_min(), "5e-324"},
           Case{inf, "+Inf"},
           Case{-inf, "-Inf"},
           Case{std::nan(""), "NaN"},
       }) {
    // Comparing text rather than numbers lets NaN be checked, as NaN is not equal to itself.
    EXPECT_EQ(FormatSampleValue(c.value), c.want);
  }
}

TEST(TextFormatTest, InvalidUtf8InLabelValuesBecomesReplacementCharacters) {
  // \xFF can never occur in UTF-8, and the final \xC3 starts a two-byte sequence that is cut
  // short. Each becomes U+FFFD, the bytes EF BF BD, while the valid sequences beside them pass
  // through unchanged.
  MetricFamily family{
      .Name = "x",
      .Help = "caf\xC3\xA9 \xFF",
      .Type = MetricType::Gauge,
      .Metrics = {Metric{.Labels = {{"l", "ok \xE2\x82\xAC bad \xC3"}}, .Value = 1}}};
  std::string out;
  ASSERT_FALSE(WriteTextFamily(out, family));
  EXPECT_EQ(out,
            "# HELP x caf\xC3\xA9 \xEF\xBF\xBD\n"
            "# TYPE x gauge\n"
            "x{l=\"ok \xE2\x82\xAC bad \xEF\xBF\xBD\"} 1\n");
}

TEST(TextFormatTest, RefusesFamiliesItCannotWrite) {
  // The existing content shows that a refused family adds nothing and clears nothing, so earlier
  // output in the same string survives.
  std::string out = "kept";
  core::Error err = WriteTextFamily(out, MetricFamily{.Name = "", .Metrics = {Metric{}}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "metric family has no name");
  err = WriteTextFamily(out, MetricFamily{.Name = "empty"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "metric family empty has no metrics");
  EXPECT_EQ(out, "kept");
}

}  // namespace
}  // namespace orbiq::observability::metrics
