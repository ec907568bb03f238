// Filling a time series over a whole time range: every time bucket of the range gets a row, so
// that a graph shows an outage as a gap (or a held or fixed value) instead of a line across it.
// This is separate from the gap filling of LongToWide, which fills between the rows a result
// has. Runs on the calling task; the input frame is only read.
#pragma once

#include <cstdint>
#include <memory>

#include "core/result.h"
#include "core/time.h"
#include "data/frame.h"
#include "data/timeseries.h"

namespace orbiq::data {

struct TimeRangeFill {
  // The range: buckets from the one holding From to the one holding To, both included.
  core::Time From;
  core::Time To;
  // Bucket width in seconds, at least 1. Buckets are aligned to the Unix epoch in UTC: bucket b
  // (a multiple of the width) covers [b, b + width).
  int64_t IntervalSeconds = 0;
  // What every value field holds in an inserted row: null; the field's last non-null value
  // before the row (null before the first); or the number (numeric fields only: other fields
  // get null).
  FillMissing Fill;
  // The most rows the result may have; negative: no limit.
  int64_t RowLimit = -1;
  // The most rows the fill may insert; negative: no limit. A bound for callers without a row
  // limit: a wide range of narrow buckets would otherwise ask for more memory than there is.
  int64_t MaxInsertedRows = -1;
};

// The frame with a row for every bucket of the range that holds no row yet, at the bucket's
// start, for a frame with a time field (the first time field counts): a wide frame after
// LongToWide, or one that already is wide. Rows already there stay as they are (those outside
// the range or off a bucket's start included); the result is in time order (a stable sort when
// the rows are not). Value fields become nullable, except numeric fields under FillModeValue;
// the time field keeps its type. Name, RefID and the Meta record carry over (Meta is shared).
// Errors:
//   "can not fill the time range, the frame has no time field"
//   "can not fill the time range, the time field has null values"
//   "can not fill the time range, the interval must be at least 1 second"
//   "can not fill the time range, it gives <n> rows, more than the row limit <limit>"
//   "can not fill the time range, it inserts <n> rows, more than <max>"
//   and the RowLen errors of the frame.
core::Result<std::shared_ptr<Frame>> FillTimeRange(const Frame& frame, const TimeRangeFill& fill);

}  // namespace orbiq::data
