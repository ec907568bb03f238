/*
 * Shapes a query's frame in a fixed order: time columns are converted first, so that the schema
 * check and the fill work on the converted fields, then a long frame is widened, and the range is
 * filled last, on the widened frame.
 */
#include "sqlengine/time_series_shaping.h"

#include "data/fill_range.h"
#include "data/time_fields.h"

namespace orbiq::sqlengine {

std::shared_ptr<const data::FillMissing> GapFillMode(
    const std::shared_ptr<const data::FillMissing>& queryFill, const std::optional<RangeFill>& fill,
    const std::shared_ptr<const data::FillMissing>& adapterFill) {
  if (queryFill) return queryFill;
  if (fill) return std::make_shared<const data::FillMissing>(fill->Fill);
  return adapterFill;
}

core::Result<std::shared_ptr<data::Frame>> ShapeTimeSeries(std::shared_ptr<data::Frame> frame,
                                                           const TimeSeriesShaping& shaping) {
  data::ConvertTimeFields(*frame, shaping.Zone ? *shaping.Zone : *core::TimeZone::Local());
  if (frame->TimeSeriesSchema().Type == data::TimeSeriesTypeLong) {
    ORBIQ_ASSIGN_OR_RETURN(frame, data::LongToWide(*frame, shaping.FillMode.get()));
  }
  if (!shaping.Fill ||
      frame->TypeIndices({data::FieldTypeTime, data::FieldTypeNullableTime}).empty()) {
    return frame;
  }
  data::TimeRangeFill fill;
  fill.From = shaping.TimeRange.From;
  fill.To = shaping.TimeRange.To;
  fill.IntervalSeconds = shaping.Fill->IntervalSeconds;
  fill.Fill = shaping.Fill->Fill;
  fill.RowLimit = shaping.RowLimit;
  // A negative limit puts no bound on the rows, so the number of inserted rows is capped instead;
  // with a limit of 0 or more, MaxInsertedRows keeps its default.
  if (shaping.RowLimit < 0) fill.MaxInsertedRows = kMaxFilledRowsWithoutRowLimit;
  return data::FillTimeRange(*frame, fill);
}

}  // namespace orbiq::sqlengine
