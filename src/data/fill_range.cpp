// Two steps: a plan of the result's rows (each an input row, in time order, or a bucket start
// to insert), counted before anything is built so that the row limit is checked first; then
// each field built from the plan in one pass.
#include "data/fill_range.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/civil.h"
#include "data/internal/time_units.h"
#include "data/vector.h"

namespace orbiq::data {
namespace {

using core::Time;

// In the plan: a row that the fill inserts.
constexpr int64_t kInserted = -1;

core::Error fillError(std::string_view why) {
  return core::NewError(fmt::format("can not fill the time range, {}", why));
}

// The input's times in time order, and where each came from.
struct OrderedTimes {
  std::vector<Time> times;    // by input row
  std::vector<size_t> order;  // input rows, in time order (stable)
};

template <class TimeT>
core::Result<OrderedTimes> orderTimes(const TypedVector<TimeT>& column) {
  OrderedTimes out;
  const size_t n = column.size();
  out.times.reserve(n);
  bool sorted = true;
  for (size_t r = 0; r < n; ++r) {
    if (column.IsNull(r)) return fillError("the time field has null values");
    out.times.push_back(column.Get(r));
    if (r > 0 && out.times[r].Before(out.times[r - 1])) sorted = false;
  }
  out.order.resize(n);
  std::iota(out.order.begin(), out.order.end(), size_t{0});
  if (!sorted) {
    std::stable_sort(out.order.begin(), out.order.end(),
                     [&](size_t a, size_t b) { return out.times[a].Before(out.times[b]); });
  }
  return out;
}

// Each result row: the input row it copies, or kInserted with the bucket's start in `times`.
struct RowPlan {
  std::vector<int64_t> source;
  std::vector<Time> times;
};

core::Result<RowPlan> planRows(const OrderedTimes& input, const TimeRangeFill& fill) {
  const int64_t width = fill.IntervalSeconds;
  const int64_t first = core::FloorDiv(fill.From.UnixSeconds(), width);
  const int64_t last = core::FloorDiv(fill.To.UnixSeconds(), width);
  const size_t rows = input.order.size();
  std::vector<int64_t> bucketOf(rows);  // per row in time order
  for (size_t i = 0; i < rows; ++i) {
    bucketOf[i] = core::FloorDiv(input.times[input.order[i]].UnixSeconds(), width);
  }

  // Counted in 128 bits: a wide range of narrow buckets can pass the int64 range.
  __int128 missing = last >= first ? static_cast<__int128>(last) - first + 1 : 0;
  for (size_t i = 0; i < rows; ++i) {
    const bool inRange = bucketOf[i] >= first && bucketOf[i] <= last;
    if (inRange && (i == 0 || bucketOf[i] != bucketOf[i - 1])) --missing;
  }
  const __int128 total = static_cast<__int128>(rows) + missing;
  if (fill.RowLimit >= 0 && total > fill.RowLimit) {
    return fillError(fmt::format("it gives {} rows, more than the row limit {}",
                                 ClampToInt64(total), fill.RowLimit));
  }
  if (fill.MaxInsertedRows >= 0 && missing > fill.MaxInsertedRows) {
    return fillError(fmt::format("it inserts {} rows, more than {}", ClampToInt64(missing),
                                 fill.MaxInsertedRows));
  }

  RowPlan plan;
  plan.source.reserve(static_cast<size_t>(total));
  plan.times.reserve(static_cast<size_t>(total));
  size_t i = 0;
  auto copyRow = [&] {
    plan.source.push_back(static_cast<int64_t>(input.order[i]));
    plan.times.push_back(input.times[input.order[i]]);
    ++i;
  };
  for (int64_t bucket = first; bucket <= last; ++bucket) {
    while (i < rows && bucketOf[i] < bucket) copyRow();
    if (i < rows && bucketOf[i] == bucket) continue;  // held: its rows are copied next round
    plan.source.push_back(kInserted);
    plan.times.push_back(Time::FromUnix(bucket * width));
  }
  while (i < rows) copyRow();
  return plan;
}

// The number an inserted row of a W field holds under FillModeValue, if W is numeric.
template <class W>
std::optional<typename ElementTraits<W>::Plain_> fillNumber(const FillMissing& fill) {
  if (fill.Mode != FillModeValue || !IsNumeric(kFieldTypeOf<W>)) return std::nullopt;
  core::Result<Value> v = float64ToType(kFieldTypeOf<W>, fill.Value);
  if (!v.ok()) return std::nullopt;
  if constexpr (ElementTraits<W>::kNullable) {
    return *std::get<W>(*v);
  } else {
    return std::get<W>(*v);
  }
}

// One field of the result from its input field `src`: copied rows keep their element, inserted
// rows get the fill (W is nullable unless the fill is a number).
template <class S, class W>
std::unique_ptr<Vector> fillColumn(const TypedVector<S>& src, const RowPlan& plan,
                                   const FillMissing& fill) {
  using View = typename TypedVector<S>::View;
  const std::optional<typename ElementTraits<W>::Plain_> number = fillNumber<W>(fill);
  const bool previous = fill.Mode == FillModePrevious;
  const size_t n = plan.source.size();
  auto out = std::make_unique<TypedVector<W>>();
  std::optional<View> lastValue;  // the last non-null value so far
  if constexpr (TypedVector<W>::kFixedWidth) {
    out->Extend(static_cast<int64_t>(n));  // nulls, or zero values for a plain number field
    for (size_t j = 0; j < n; ++j) {
      const int64_t r = plan.source[j];
      if (r != kInserted) {
        const auto row = static_cast<size_t>(r);
        if (src.IsNull(row)) continue;
        lastValue = src.Get(row);
        out->PutUnchecked(j, *lastValue);
      } else if (number) {
        out->PutUnchecked(j, *number);
      } else if (previous && lastValue) {
        out->PutUnchecked(j, *lastValue);
      }
    }
  } else {
    static_assert(ElementTraits<W>::kNullable, "text and raw JSON are never numbers");
    out->Reserve(n);
    for (size_t j = 0; j < n; ++j) {
      const int64_t r = plan.source[j];
      if (r != kInserted && !src.IsNull(static_cast<size_t>(r))) {
        lastValue = src.Get(static_cast<size_t>(r));
        out->AppendBytes(*lastValue);
      } else if (r == kInserted && previous && lastValue) {
        out->AppendBytes(*lastValue);
      } else {
        out->AppendNull();
      }
    }
  }
  return out;
}

std::shared_ptr<Field> fillField(const Field& src, const RowPlan& plan, const FillMissing& fill) {
  const bool keepType = fill.Mode == FillModeValue && IsNumeric(src.Type());
  std::unique_ptr<Vector> values =
      VisitFieldType(src.Type(), [&]<class S>(std::type_identity<S>) -> std::unique_ptr<Vector> {
        const TypedVector<S>& column = src.Typed<S>();
        using P = typename ElementTraits<S>::Plain_;
        if constexpr (ElementTraits<S>::kNullable) {
          return fillColumn<S, S>(column, plan, fill);
        } else if constexpr (std::is_arithmetic_v<P> && !std::is_same_v<P, bool>) {
          if (keepType) return fillColumn<S, S>(column, plan, fill);
          return fillColumn<S, std::optional<S>>(column, plan, fill);
        } else {
          return fillColumn<S, std::optional<S>>(column, plan, fill);
        }
      });
  auto field = std::make_shared<Field>(src.Name, src.Labels, std::move(values));
  field->Config = src.Config;
  return field;
}

std::shared_ptr<Field> filledTimeField(const Field& src, const RowPlan& plan) {
  std::unique_ptr<Vector> values;
  if (src.Type() == FieldTypeNullableTime) {
    auto column = std::make_unique<TypedVector<std::optional<Time>>>();
    column->AppendValues(plan.times.data(), plan.times.size());
    values = std::move(column);
  } else {
    auto column = std::make_unique<TypedVector<Time>>();
    column->AppendValues(plan.times.data(), plan.times.size());
    values = std::move(column);
  }
  auto field = std::make_shared<Field>(src.Name, src.Labels, std::move(values));
  field->Config = src.Config;
  return field;
}

}  // namespace

core::Result<std::shared_ptr<Frame>> FillTimeRange(const Frame& frame, const TimeRangeFill& fill) {
  if (core::Result<size_t> rows = frame.RowLen(); !rows.ok()) return rows.error();
  const std::vector<size_t> timeIndices = frame.TypeIndices({FieldTypeTime, FieldTypeNullableTime});
  if (timeIndices.empty()) return fillError("the frame has no time field");
  if (fill.IntervalSeconds < 1) return fillError("the interval must be at least 1 second");
  const size_t timeIndex = timeIndices[0];
  const Field& times = *frame.Fields[timeIndex];
  ORBIQ_ASSIGN_OR_RETURN(OrderedTimes ordered,
                         times.Type() == FieldTypeTime
                             ? orderTimes(times.Typed<Time>())
                             : orderTimes(times.Typed<std::optional<Time>>()));
  ORBIQ_ASSIGN_OR_RETURN(RowPlan plan, planRows(ordered, fill));

  auto out = std::make_shared<Frame>(frame.Name);
  out->RefID = frame.RefID;
  out->Meta = frame.Meta;
  out->Fields.reserve(frame.Fields.size());
  for (size_t f = 0; f < frame.Fields.size(); ++f) {
    const Field& src = *frame.Fields[f];
    out->Fields.push_back(f == timeIndex ? filledTimeField(src, plan)
                                         : fillField(src, plan, fill.Fill));
  }
  return out;
}

}  // namespace orbiq::data
