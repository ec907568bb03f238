// Prints, in the text exposition format, a registry holding every kind of metric with label
// values and numbers that are hard to write: the e2e tests read it back with promtool and an
// independent parser and compare against the values set here.
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "observability/metrics/family.h"
#include "observability/metrics/registry.h"
#include "observability/metrics/text_format.h"

using namespace orbiq::observability::metrics;

int main() {
  Registry registry;
  auto events = std::make_shared<CounterVec>(
      Opts{.Namespace = "sample",
           .Name = "events_total",
           .Help = "Events seen.\nHelp with a back\\slash on two lines."});
  auto requests = std::make_shared<CounterVec>(
      Opts{.Namespace = "sample", .Name = "requests_total", .Help = "Requests by method and path."},
      std::vector<std::string>{"method", "path"});
  auto values = std::make_shared<GaugeVec>(
      Opts{.Namespace = "sample", .Name = "values", .Help = "Values that are hard to write."},
      std::vector<std::string>{"case"});
  auto latency = std::make_shared<HistogramVec>(
      Opts{.Namespace = "sample", .Name = "latency_seconds", .Help = "Latency."},
      std::vector<std::string>{"method"},
      Histogram::Config{{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10}});
  auto wait = std::make_shared<HistogramVec>(
      Opts{.Namespace = "sample", .Name = "wait_seconds", .Help = "Waiting time."},
      std::vector<std::string>{}, Histogram::Config{{0.1, 1}});
  for (const auto& c :
       std::vector<std::shared_ptr<const Collector>>{events, requests, values, latency, wait}) {
    registry.MustRegister(c);
  }

  events->Get().Add(1027);
  events->Get().Inc();
  requests->WithLabelValues({"get", "/a"}).Add(3);
  requests->WithLabelValues({"po\"st", "back\\slash\nnew line"}).Inc();
  requests->WithLabelValues({"unicode", "h\xC3\xA9llo \xE2\x82\xAC"}).Add(2.5);
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<const char*, double>> cases = {
      {"zero", 0},
      {"negative", -12.5},
      {"tenth_plus_fifth", 0.1 + 0.2},
      {"million", 1234567},
      {"small", 1e-7},
      {"denormal", std::numeric_limits<double>::denorm_min()},
      {"max", std::numeric_limits<double>::max()},
      {"third", 1.0 / 3},
      {"plus_inf", inf},
      {"minus_inf", -inf},
      {"nan", std::numeric_limits<double>::quiet_NaN()},
  };
  for (const auto& [name, value] : cases) values->WithLabelValues({name}).Set(value);
  for (double v : {0.001, 0.02, 0.3, 4.0, 20.0}) latency->WithLabelValues({"unary"}).Observe(v);
  latency->WithLabelValues({"stream"}).Observe(0.5);
  for (double v : {0.1, 0.7, 3.0}) wait->Get().Observe(v);

  auto families = registry.Gather();
  if (!families.ok()) {
    std::fprintf(stderr, "gather: %s\n", families.error().message().c_str());
    return 1;
  }
  auto text = TextFormat(*families);
  if (!text.ok()) {
    std::fprintf(stderr, "write: %s\n", text.error().message().c_str());
    return 1;
  }
  std::fwrite(text->data(), 1, text->size(), stdout);
  return 0;
}
