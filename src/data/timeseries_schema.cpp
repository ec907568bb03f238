/*
 * Sorts a frame's fields into time, factors and values by type alone, then derives from the filled
 * groups whether it is long, wide or neither.
 */
#include "data/timeseries.h"

namespace orbiq::data {

std::string_view String(TimeSeriesType t) {
  switch (t) {
    case TimeSeriesTypeLong:
      return "long";
    case TimeSeriesTypeWide:
      return "wide";
    default:
      return "not";
  }
}

TimeSeriesSchema GetTimeSeriesSchema(const Frame& frame) {
  TimeSeriesSchema schema;
  if (frame.Fields.empty()) return schema;
  std::vector<size_t> times = frame.TypeIndices({FieldTypeTime, FieldTypeNullableTime});
  // TimeIndex stays 0 here, so callers must check Type before using it.
  if (times.empty()) return schema;
  schema.TimeIndex = times[0];
  schema.TimeIsNullable = frame.Fields[times[0]]->Type() == FieldTypeNullableTime;
  for (size_t i = 0; i < frame.Fields.size(); ++i) {
    if (i == schema.TimeIndex) continue;
    FieldType t = frame.Fields[i] ? frame.Fields[i]->Type() : FieldTypeUnknown;
    if (t == FieldTypeString || t == FieldTypeNullableString || t == FieldTypeBool ||
        t == FieldTypeNullableBool) {
      schema.FactorIndices.push_back(i);
    } else {
      // A further time field lands here too, as does a null pointer.
      schema.ValueIndices.push_back(i);
    }
  }
  // Tested first, so time plus text without values is not long.
  if (schema.ValueIndices.empty()) {
    schema.Type = TimeSeriesTypeNot;
  } else if (!schema.FactorIndices.empty()) {
    schema.Type = TimeSeriesTypeLong;
  } else {
    schema.Type = TimeSeriesTypeWide;
  }
  return schema;
}

}  // namespace orbiq::data
