// The Prometheus text exposition format, version 0.0.4: HELP and TYPE lines, one sample per line,
// label values and help texts escaped, floats in their shortest round-trip form ("+Inf", "-Inf",
// "NaN" for the specials), histograms as cumulative _bucket lines with an "le" label followed by
// _sum and _count. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/result.h"
#include "observability/metrics/metric_family.h"

namespace orbiq::observability::metrics {

inline constexpr std::string_view kTextContentType = "text/plain; version=0.0.4; charset=utf-8";

// Appends one family. Fails, appending nothing, for a family without a name or without metrics.
core::Error WriteTextFamily(std::string& out, const MetricFamily& family);
// All families in the given order.
core::Result<std::string> TextFormat(const std::vector<MetricFamily>& families);

// A sample value as the format writes it.
std::string FormatSampleValue(double value);

}  // namespace orbiq::observability::metrics
