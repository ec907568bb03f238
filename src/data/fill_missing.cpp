#include <cmath>
#include <limits>
#include <type_traits>

#include "data/timeseries.h"
#include "data/vector.h"

namespace orbiq::data {
namespace {

// Truncated toward zero and narrowed; NaN gives 0 and values beyond the type's range saturate,
// so that the conversion is defined for every input.
template <class I>
I truncateTo(double v) {
  if (std::isnan(v)) return 0;
  double t = std::trunc(v);
  if (t <= static_cast<double>(std::numeric_limits<I>::min())) {
    return std::numeric_limits<I>::min();
  }
  // max() of the 64-bit types is not exactly representable; compare against 2^bits instead.
  constexpr double kLimit =
      static_cast<double>(std::numeric_limits<I>::max() / 2 + 1) * 2.0;  // max + 1
  if (t >= kLimit) return std::numeric_limits<I>::max();
  return static_cast<I>(t);
}

}  // namespace

core::Result<Value> GetMissing(const FillMissing* fillMissing, const Field& field,
                               int64_t previousRowIdx) {
  if (fillMissing == nullptr) return core::NewError("fill missing is disabled");
  switch (fillMissing->Mode) {
    case FillModePrevious:
      if (previousRowIdx < 0) return Value(Null{});
      return field.At(static_cast<size_t>(previousRowIdx));
    case FillModeValue:
      return float64ToType(field.Type(), fillMissing->Value);
    default:
      return Value(Null{});
  }
}

core::Result<Value> float64ToType(FieldType t, double v) {
  if (!IsNumeric(t)) return core::NewError("no numeric value");
  return VisitFieldType(t, [v]<class T>(std::type_identity<T>) -> Value {
    using P = typename ElementTraits<T>::Plain_;
    if constexpr (std::is_floating_point_v<P>) {
      return Value(T(static_cast<P>(v)));
    } else if constexpr (std::is_integral_v<P> && !std::is_same_v<P, bool>) {
      return Value(T(truncateTo<P>(v)));
    } else {
      return Value(Null{});  // not reached: IsNumeric admits integers and floats only
    }
  });
}

}  // namespace orbiq::data
