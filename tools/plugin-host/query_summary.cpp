/*
 * Reduces a query answer to one text line per query, decoding each frame's Arrow bytes just to
 * count its contents. PrintQuerySummary walks the refIds in sorted order and has countFrames total
 * each query's frames. A decoding failure costs only that query its line, and the first such error
 * is returned once the loop is done.
 */
#include "query_summary.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/strings.h"
#include "data/arrow.h"
#include "data/frame_meta.h"

namespace orbiq::pluginhost {

namespace {

struct QueryCounts {
  size_t rows = 0, fields = 0, arrowBytes = 0, notices = 0;
};

core::Result<QueryCounts> countFrames(const std::string& refID,
                                      const pluginv2::DataResponse& wire) {
  QueryCounts counts;
  for (int i = 0; i < wire.frames_size(); ++i) {
    auto frame = data::UnmarshalArrow(wire.frames(i));
    // One bad frame discards the counts made so far for its query, so a printed line never holds
    // partial totals.
    if (!frame.ok()) {
      return core::WrapPrefix(refID + ": frame " + std::to_string(i), frame.error());
    }
    counts.rows += (*frame)->Rows();
    counts.fields += (*frame)->Fields.size();
    counts.arrowBytes += wire.frames(i).size();
    if ((*frame)->Meta) counts.notices += (*frame)->Meta->Notices.size();
  }
  return counts;
}

}  // namespace

core::Error PrintQuerySummary(const pluginv2::QueryDataResponse& response,
                              std::chrono::nanoseconds elapsed, std::ostream& out) {
  std::vector<std::string> ids;
  // Protobuf maps have no defined iteration order; sorting the ids keeps the output repeatable.
  for (const auto& [id, _] : response.responses()) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
  core::Error first;
  for (const std::string& id : ids) {
    const pluginv2::DataResponse& wire = response.responses().at(id);
    auto counts = countFrames(id, wire);
    if (!counts.ok()) {
      if (!first) first = counts.error();
      continue;
    }
    out << fmt::format(
        "{} status={} frames={} rows={} fields={} arrowBytes={} notices={} ms={:.3f}", id,
        wire.status(), wire.frames_size(), counts->rows, counts->fields, counts->arrowBytes,
        counts->notices, ms);
    if (!wire.error().empty()) out << " error=" << core::Quote(wire.error());
    out << "\n";
  }
  return first;
}

}  // namespace orbiq::pluginhost
