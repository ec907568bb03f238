// Fuzzes the fill over a time range. Input: the range (two millisecond counts, as the host sends
// them), the bucket width, the fill mode and number, the row limit, then a frame: a time field
// (plain or nullable, rows in any order, nulls possible), value fields of several kinds, and
// optionally a field of another length. Checked against a model of the plan:
//   errors are exactly the documented ones, the row limit's naming the count the model finds;
//   a result never has more rows than its limit, keeps every input row (in stable time order,
//   every value as it was), adds one row at the start of each empty bucket of the range and
//   nothing else, is in time order, and fills inserted rows as the mode says, with the types
//   documented.
// A fill without a row limit is left to its caller's bound: the model skips those whose plan
// passes 5,000 rows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/time.h"
#include "data/field.h"
#include "data/fill_range.h"
#include "data/frame.h"
#include "data/timeseries.h"
#include "data/value_format.h"
#include "data/vector.h"
#include "fuzz_bytes.h"

using namespace orbiq;
using core::Time;
using fuzz::require;

namespace {

constexpr int64_t kUnboundedModelRows = 5000;

constexpr data::FieldType kValueKinds[] = {
    data::FieldTypeFloat64,        data::FieldTypeNullableFloat64, data::FieldTypeInt8,
    data::FieldTypeNullableUint16, data::FieldTypeString,          data::FieldTypeNullableString,
    data::FieldTypeBool,           data::FieldTypeNullableTime,    data::FieldTypeFloat32,
    data::FieldTypeNullableJSON,
};

int64_t floorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

template <class P>
P takePlain(fuzz::Bytes& in) {
  if constexpr (std::is_same_v<P, std::string>) {
    return std::string(in.text(in.byte() % 6));
  } else if constexpr (std::is_same_v<P, data::RawJson>) {
    return data::RawJson{std::string(in.text(in.byte() % 4))};
  } else if constexpr (std::is_same_v<P, bool>) {
    return in.byte() % 2 == 1;
  } else if constexpr (std::is_same_v<P, Time>) {
    return Time::FromUnix(in.take<int16_t>());
  } else if constexpr (std::is_same_v<P, data::EnumItemIndex>) {
    return data::EnumItemIndex{in.byte()};
  } else {
    return static_cast<P>(in.take<int8_t>());
  }
}

std::shared_ptr<data::Field> valueField(data::FieldType kind, size_t rows, fuzz::Bytes& in) {
  auto field = data::NewFieldFromFieldType(kind, 0);
  field->Name = "value";
  data::VisitFieldType(kind, [&]<class S>(std::type_identity<S>) {
    using P = typename data::ElementTraits<S>::Plain_;
    auto& values = field->Typed<S>();
    for (size_t r = 0; r < rows; ++r) {
      if constexpr (data::ElementTraits<S>::kNullable) {
        if (in.byte() % 3 == 0) {
          values.AppendNull();
        } else {
          values.AppendValue(S(takePlain<P>(in)));
        }
      } else {
        values.AppendValue(takePlain<P>(in));
      }
    }
  });
  return field;
}

// A time field of `rows` times within a few buckets around `near` (seconds), nulls possible when
// nullable.
std::shared_ptr<data::Field> timeField(bool nullable, size_t rows, int64_t near, int64_t width,
                                       fuzz::Bytes& in) {
  auto field =
      data::NewFieldFromFieldType(nullable ? data::FieldTypeNullableTime : data::FieldTypeTime, 0);
  field->Name = "time";
  for (size_t r = 0; r < rows; ++r) {
    const uint8_t how = in.byte();
    const int64_t bucket = static_cast<int8_t>(in.byte()) % 24;
    const int64_t within = how % 2 == 0 ? 0 : static_cast<int64_t>(in.byte()) % width;
    const Time t = Time::FromUnix(near + bucket * width + within, (how & 4) ? 500000000 : 0,
                                  (how & 8) ? 3600 : 0);
    if (nullable) {
      auto& values = field->Typed<std::optional<Time>>();
      if (how == 0xFF) {
        values.AppendNull();
      } else {
        values.AppendValue(t);
      }
    } else {
      field->Typed<Time>().AppendValue(t);
    }
  }
  return field;
}

bool isNumericKind(data::FieldType t) { return data::IsNumeric(t); }

// Equal values of the same kind; NaN equals itself (a NaN fill number stays NaN).
bool same(const data::Value& a, const data::Value& b) {
  return a == b || (a.index() == b.index() && data::ValueToString(a) == data::ValueToString(b));
}

// The model: input rows in stable time order and the bucket starts to insert between them.
struct Plan {
  std::vector<int64_t> source;  // input row, or -1 for an inserted row
  std::vector<Time> times;
  __int128 total = 0;
};

Plan model(const std::vector<Time>& times, const data::TimeRangeFill& fill, bool build) {
  const int64_t width = fill.IntervalSeconds;
  const int64_t first = floorDiv(fill.From.UnixSeconds(), width);
  const int64_t last = floorDiv(fill.To.UnixSeconds(), width);
  std::vector<size_t> order(times.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return times[a].Before(times[b]); });
  std::set<int64_t> held;
  for (const Time& t : times) held.insert(floorDiv(t.UnixSeconds(), width));
  Plan plan;
  __int128 empty = last >= first ? static_cast<__int128>(last) - first + 1 : 0;
  for (int64_t b : held) {
    if (b >= first && b <= last) --empty;
  }
  plan.total = static_cast<__int128>(times.size()) + empty;
  if (!build) return plan;
  size_t i = 0;
  for (int64_t bucket = first; last >= first && bucket <= last; ++bucket) {
    while (i < order.size() && floorDiv(times[order[i]].UnixSeconds(), width) < bucket) {
      plan.source.push_back(static_cast<int64_t>(order[i]));
      plan.times.push_back(times[order[i++]]);
    }
    if (held.count(bucket) == 0) {
      plan.source.push_back(-1);
      plan.times.push_back(Time::FromUnix(bucket * width));
    }
  }
  for (; i < order.size(); ++i) {
    plan.source.push_back(static_cast<int64_t>(order[i]));
    plan.times.push_back(times[order[i]]);
  }
  return plan;
}

// An inserted row's value in a field of `kind`, as the mode says (previous: the last non-null
// value of the input field among the rows before it).
void checkInserted(const data::Field& out, size_t row, const data::Field& src,
                   const data::FillMissing& fill, const std::optional<data::Value>& previous) {
  if (fill.Mode == data::FillModeValue && isNumericKind(src.Type())) {
    // A number the kind cannot hold leaves the slot as made: null, or zero in a plain field.
    auto want = data::float64ToType(src.Type(), fill.Value);
    require(
        same(out.At(row), want.ok() ? *want : data::NewFieldFromFieldType(out.Type(), 1)->At(0)));
    return;
  }
  const auto [value, present] = out.ConcreteAt(row);
  if (fill.Mode == data::FillModePrevious && previous) {
    require(present && value == *previous);
  } else {
    require(!present);
  }
}

void checkResult(const data::Frame& input, const data::Frame& out, const Plan& plan,
                 const data::TimeRangeFill& fill) {
  require(out.Name == input.Name && out.RefID == input.RefID && out.Meta == input.Meta);
  require(out.Fields.size() == input.Fields.size());
  const size_t rows = plan.source.size();
  if (fill.RowLimit >= 0) require(static_cast<int64_t>(rows) <= fill.RowLimit);
  const data::Field& time = *out.Fields[0];
  require(time.Type() == input.Fields[0]->Type() && time.Len() == rows);
  for (size_t r = 0; r < rows; ++r) {
    const auto [value, present] = time.ConcreteAt(r);
    require(present && std::get<Time>(value) == plan.times[r]);
    if (r > 0) require(!plan.times[r].Before(plan.times[r - 1]));
  }
  for (size_t f = 1; f < input.Fields.size(); ++f) {
    const data::Field& src = *input.Fields[f];
    const data::Field& dst = *out.Fields[f];
    const bool keepsType = fill.Fill.Mode == data::FillModeValue && isNumericKind(src.Type());
    require(dst.Name == src.Name && dst.Labels == src.Labels && dst.Config == src.Config);
    require(dst.Type() == (keepsType ? src.Type() : data::NullableType(src.Type())));
    require(dst.Len() == rows);
    std::optional<data::Value> previous;
    for (size_t r = 0; r < rows; ++r) {
      if (plan.source[r] < 0) {
        checkInserted(dst, r, src, fill.Fill, previous);
        continue;
      }
      const auto [want, wantPresent] = src.ConcreteAt(static_cast<size_t>(plan.source[r]));
      const auto [got, gotPresent] = dst.ConcreteAt(r);
      require(gotPresent == wantPresent && (!wantPresent || got == want));
      if (wantPresent) previous = want;
    }
  }
}

// What the fill must answer for a frame: an error text, or the plan of its rows.
struct Expected {
  std::string error;
  std::optional<Plan> plan;
  size_t timeIndex = 0;
  bool tooLargeToRun = false;  // no row limit, and more rows than the model builds
};

Expected expect(const data::Frame& frame, const data::TimeRangeFill& fill) {
  const std::string prefix = "can not fill the time range, ";
  Expected e;
  if (auto rows = frame.RowLen(); !rows.ok()) {
    e.error = rows.error().message();
    return e;
  }
  const std::vector<size_t> timeIndices =
      frame.TypeIndices({data::FieldTypeTime, data::FieldTypeNullableTime});
  if (timeIndices.empty()) {
    e.error = prefix + "the frame has no time field";
    return e;
  }
  if (fill.IntervalSeconds < 1) {
    e.error = prefix + "the interval must be at least 1 second";
    return e;
  }
  e.timeIndex = timeIndices[0];
  std::vector<Time> times;
  const data::Field& timeSource = *frame.Fields[e.timeIndex];
  for (size_t r = 0; r < timeSource.Len(); ++r) {
    const auto [value, present] = timeSource.ConcreteAt(r);
    if (!present) {
      e.error = prefix + "the time field has null values";
      return e;
    }
    times.push_back(std::get<Time>(value));
  }
  const Plan counted = model(times, fill, false);
  if (fill.RowLimit >= 0 && counted.total > fill.RowLimit) {
    const int64_t shown =
        counted.total > INT64_MAX ? INT64_MAX : static_cast<int64_t>(counted.total);
    e.error = prefix + "it gives " + std::to_string(shown) + " rows, more than the row limit " +
              std::to_string(fill.RowLimit);
    return e;
  }
  e.tooLargeToRun = fill.RowLimit < 0 && counted.total > kUnboundedModelRows;
  if (!e.tooLargeToRun) e.plan = model(times, fill, true);
  return e;
}

// The frame's fields with the one at `index` moved to the front.
data::Frame timeFirst(const data::Frame& frame, size_t index) {
  data::Frame out = frame;
  std::rotate(out.Fields.begin(), out.Fields.begin() + static_cast<std::ptrdiff_t>(index),
              out.Fields.begin() + static_cast<std::ptrdiff_t>(index) + 1);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Bytes in(std::string_view(reinterpret_cast<const char*>(data), size));
  data::TimeRangeFill fill;
  const int64_t fromMillis = in.take<int64_t>();
  // Mostly ranges of a few hundred buckets; sometimes any pair of instants the host may send.
  const bool anyRange = in.byte() % 4 == 0;
  const int64_t widths[] = {1, 60, 3600, 86400, 7, 0, -5};
  fill.IntervalSeconds = widths[in.byte() % std::size(widths)];
  if (fill.IntervalSeconds == 7) fill.IntervalSeconds = 1 + in.take<uint32_t>();
  const int64_t width = fill.IntervalSeconds > 0 ? fill.IntervalSeconds : 1;
  fill.From = Time::FromUnixMilli(anyRange ? fromMillis : fromMillis % 100000000000000);
  const int64_t spanSeconds = static_cast<int64_t>(in.take<uint16_t>() % 400) * width -
                              static_cast<int64_t>(in.byte() % 3) * width / 2;
  fill.To = anyRange
                ? Time::FromUnixMilli(in.take<int64_t>())
                : Time::FromUnix(fill.From.UnixSeconds() + spanSeconds, fill.From.Nanosecond());
  fill.Fill.Mode = static_cast<data::FillMode>(in.byte() % 4);
  const double numbers[] = {0, 1.5, -3, 1e300, std::numeric_limits<double>::quiet_NaN(), 255};
  fill.Fill.Value = numbers[in.byte() % std::size(numbers)];
  fill.RowLimit = in.byte() % 4 == 0 ? -1 : static_cast<int64_t>(in.take<uint16_t>() % 600);

  data::Frame frame("frame");
  frame.RefID = "A";
  const size_t rows = in.byte() % 40;
  const uint8_t shape = in.byte();
  const int64_t near = fill.From.UnixSeconds() + (static_cast<int8_t>(in.byte()) % 8) * width;
  frame.Fields.push_back(timeField(shape & 1, rows, near, width, in));
  const size_t valueFields = in.byte() % 4;
  for (size_t i = 0; i < valueFields; ++i) {
    frame.Fields.push_back(valueField(kValueKinds[in.byte() % std::size(kValueKinds)], rows, in));
  }
  if (shape & 2) std::swap(frame.Fields.front(), frame.Fields.back());  // time not first
  if ((shape & 0x70) == 0x70 && rows > 0) {
    frame.Fields.push_back(valueField(data::FieldTypeFloat64, rows - 1, in));
  }
  if ((shape & 0x8C) == 0x8C) {
    std::erase_if(frame.Fields, [](auto& f) { return f->Name == "time"; });
  }

  const Expected want = expect(frame, fill);
  if (want.tooLargeToRun) return 0;
  const auto result = data::FillTimeRange(frame, fill);
  if (!want.error.empty()) {
    require(!result.ok() && result.error().message() == want.error);
    return 0;
  }
  require(result.ok());
  checkResult(timeFirst(frame, want.timeIndex), timeFirst(**result, want.timeIndex), *want.plan,
              fill);
  return 0;
}
