// Time series shaping: classifying a frame's shape, widening a long frame (time, factors,
// values) into one labelled value field per series with gap filling, and ordering the series.
// Runs on the calling task; the frames involved must not be shared during the conversion.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "data/field.h"
#include "data/frame.h"
#include "data/value.h"

namespace orbiq::data {

enum TimeSeriesType : int {
  TimeSeriesTypeNot = 0,
  TimeSeriesTypeLong = 1,
  TimeSeriesTypeWide = 2,
};
// "long", "wide"; "not" for every other value.
std::string_view String(TimeSeriesType t);

struct TimeSeriesSchema {
  TimeSeriesType Type = TimeSeriesTypeNot;
  size_t TimeIndex = 0;
  bool TimeIsNullable = false;
  std::vector<size_t> ValueIndices{};   // ascending
  std::vector<size_t> FactorIndices{};  // ascending (text and bool fields)
};

TimeSeriesSchema GetTimeSeriesSchema(const Frame& frame);

enum FillMode : int {
  FillModePrevious = 0,
  FillModeNull = 1,
  FillModeValue = 2,
};

// In JSON: {"Mode":..., "Value":...}.
struct FillMissing {
  FillMode Mode = FillModePrevious;
  double Value = 0;
};

// Long frame to wide frame. fillMissing may be null (gaps are not filled).
core::Result<std::shared_ptr<Frame>> LongToWide(const Frame& frame, const FillMissing* fillMissing);
inline core::Result<std::shared_ptr<Frame>> LongToWide(
    const Frame& frame, const std::optional<FillMissing>& fillMissing) {
  return LongToWide(frame, fillMissing ? &*fillMissing : nullptr);
}

// The value a gap in `field` is filled with: "fill missing is disabled" without a mode;
// previous mode: At(previousRowIdx) (the untyped null when previousRowIdx < 0); value mode:
// float64ToType; null mode and others: the untyped null.
core::Result<Value> GetMissing(const FillMissing* fillMissing, const Field& field,
                               int64_t previousRowIdx);

// Orders the value fields of a wide frame in place (time field first), by name, then labels.
core::Error SortWideFrameFields(Frame& frame, const std::vector<std::string>& keys = {});

// value as an element of fieldType (integers truncated toward zero, float32 rounded); other
// types fail with "no numeric value".
core::Result<Value> float64ToType(FieldType fieldType, double value);

}  // namespace orbiq::data
