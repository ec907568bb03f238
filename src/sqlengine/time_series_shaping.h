// The shaping of a time-series result once its rows are read: "time" columns read as time in the
// data source's zone, a long frame widened, the query's time range filled when a bucket macro
// asks. Runs on the query's task, on a frame it owns; shaping values are immutable and shareable.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "backend/query_data.h"
#include "core/result.h"
#include "core/time_zone.h"
#include "data/frame.h"
#include "data/timeseries.h"
#include "sqlengine/bucket_args.h"

namespace orbiq::sqlengine {

struct TimeSeriesShaping {
  std::shared_ptr<const core::TimeZone> Zone;         // null: the process's zone
  std::shared_ptr<const data::FillMissing> FillMode;  // LongToWide's gaps; null: not filled
  std::optional<RangeFill> Fill;                      // the range's buckets; none: not filled
  backend::TimeRange TimeRange;
  int64_t RowLimit = -1;  // the most rows a fill may give; negative: no limit
};

// Without a row limit, the most rows a range fill may insert: a long range of narrow buckets
// fails with a clear error instead of exhausting the process's memory.
inline constexpr int64_t kMaxFilledRowsWithoutRowLimit = 1'000'000;

// The fill mode for the gaps between a result's rows: the query's own, else the fill its bucket
// macro names (so that a series missing from a bucket that others have gets what a missing
// bucket gets), else the adapter's.
std::shared_ptr<const data::FillMissing> GapFillMode(
    const std::shared_ptr<const data::FillMissing>& queryFill, const std::optional<RangeFill>& fill,
    const std::shared_ptr<const data::FillMissing>& adapterFill);

// The shaped frame: the "time" columns converted (data::ConvertTimeFields, which warns instead
// of failing), a long frame widened with FillMode, and with Fill the range filled
// (data::FillTimeRange) when the frame has a time field; without one the frame stays as it is.
// Errors are LongToWide's and FillTimeRange's, the row limit's and the insert bound's among them.
core::Result<std::shared_ptr<data::Frame>> ShapeTimeSeries(std::shared_ptr<data::Frame> frame,
                                                           const TimeSeriesShaping& shaping);

}  // namespace orbiq::sqlengine
