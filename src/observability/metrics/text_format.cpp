/*
 * Renders metric families as text by appending to one output string. TextFormat passes each family
 * to WriteTextFamily, which writes the two header lines and then the samples, directly for
 * counters and gauges and through appendHistogram for histograms. Every sample line is built by
 * appendSample, so label syntax and escaping are decided in one place.
 */
#include "observability/metrics/text_format.h"

#include <fmt/format.h>

#include <cmath>

#include "core/json_writer.h"
#include "core/strings.h"

namespace orbiq::observability::metrics {
namespace {

// Escapes backslash and line feed (and, inside label values, the double quote); invalid UTF-8
// becomes U+FFFD, since the format is UTF-8 text and a scraper would refuse the whole page.
void appendEscaped(std::string& out, std::string_view text, bool quote) {
  // The index moves by one byte for ASCII and by the decoded size for other characters, hence no
  // increment in the loop header.
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quote) {
      out += "\\\"";
    } else if (static_cast<unsigned char>(c) < 0x80) {
      out += c;
    } else {
      core::DecodedRune rune = core::DecodeRune(text, i);
      // A negative rune marks bytes that do not decode; they are replaced by the three UTF-8 bytes
      // of U+FFFD.
      if (rune.rune < 0) {
        out += "\xEF\xBF\xBD";
      } else {
        out.append(text.substr(i, rune.size));
      }
      i += rune.size;
      continue;
    }
    i++;
  }
}

// `name{labels,extraName="extraValue"} value`; the extra label is for histogram buckets.
void appendSample(std::string& out, std::string_view name, std::string_view suffix,
                  const std::vector<LabelPair>& labels, std::string_view extraName,
                  std::string_view extraValue, std::string_view value) {
  // The braces are left out when there is neither a label nor an extra label. `extraValue` is
  // written without escaping, which holds because the callers pass only formatted numbers or
  // "+Inf".
  out.append(name).append(suffix);
  if (!labels.empty() || !extraName.empty()) {
    out += '{';
    bool first = true;
    for (const LabelPair& label : labels) {
      if (!first) out += ',';
      first = false;
      out.append(label.Name).append("=\"");
      appendEscaped(out, label.Value, /*quote=*/true);
      out += '"';
    }
    if (!extraName.empty()) {
      // `first` is still true when the metric has no labels of its own, so the extra label gets no
      // leading comma.
      if (!first) out += ',';
      out.append(extraName).append("=\"").append(extraValue).append("\"");
    }
    out += '}';
  }
  out.append(" ").append(value).append("\n");
}

// Writes the buckets, then the sum and the count. With one bucket of bound 0.5 and cumulative
// count 3, and a Count of 5, the lines are le="0.5" with 3, le="+Inf" with 5, then _sum, then
// _count with 5.
void appendHistogram(std::string& out, const MetricFamily& family, const Metric& metric) {
  const HistogramData& h = metric.Histogram;
  bool sawInf = false;
  for (const Bucket& bucket : h.Buckets) {
    // Snapshots normally leave the +Inf bucket implicit, but one that lists it must not get a
    // second line with the same labels. The sign test keeps a bound of -Inf from counting as the
    // closing bucket.
    sawInf = sawInf || (std::isinf(bucket.UpperBound) && bucket.UpperBound > 0);
    appendSample(out, family.Name, "_bucket", metric.Labels, "le",
                 FormatSampleValue(bucket.UpperBound), fmt::format("{}", bucket.CumulativeCount));
  }
  if (!sawInf) {
    appendSample(out, family.Name, "_bucket", metric.Labels, "le", "+Inf",
                 fmt::format("{}", h.Count));
  }
  appendSample(out, family.Name, "_sum", metric.Labels, "", "", FormatSampleValue(h.Sum));
  appendSample(out, family.Name, "_count", metric.Labels, "", "", fmt::format("{}", h.Count));
}

}  // namespace

std::string FormatSampleValue(double value) {
  // %g-like shortest digits, which Prometheus parses back to the same double.
  return core::FormatFloat(value, core::FloatForm::Conf);
}

core::Error WriteTextFamily(std::string& out, const MetricFamily& family) {
  // Both checks come before the first append, which is what leaves `out` untouched on failure.
  if (family.Name.empty()) return core::NewError("metric family has no name");
  if (family.Metrics.empty()) {
    return core::NewError(fmt::format("metric family {} has no metrics", family.Name));
  }
  out.append("# HELP ").append(family.Name).append(" ");
  appendEscaped(out, family.Help, /*quote=*/false);
  out.append("\n# TYPE ").append(family.Name).append(" ");
  out.append(MetricTypeName(family.Type)).append("\n");
  for (const Metric& metric : family.Metrics) {
    if (family.Type == MetricType::Histogram) {
      appendHistogram(out, family, metric);
    } else {
      appendSample(out, family.Name, "", metric.Labels, "", "", FormatSampleValue(metric.Value));
    }
  }
  return {};
}

core::Result<std::string> TextFormat(const std::vector<MetricFamily>& families) {
  std::string out;
  for (const MetricFamily& family : families) {
    // The first family that fails ends the page with its error; the text built so far is local and
    // is discarded.
    ORBIQ_RETURN_IF_ERROR(WriteTextFamily(out, family));
  }
  return out;
}

}  // namespace orbiq::observability::metrics
