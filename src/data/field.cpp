/*
 * Reads field elements as doubles, whatever their kind, and builds, copies and guards fields.
 * NullableFloatAt settles nulls first and hands the rest to FloatAt, which finds the concrete
 * vector type from the runtime field type and converts through plainToFloat. Misuse, such as a
 * missing vector, throws, while an element that has no number comes back as an error result.
 */
#include "data/field.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "core/strings.h"
#include "data/internal/time_units.h"

namespace orbiq::data {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

core::Error parseError(std::string_view text) {
  return core::NewError(
      fmt::format("strconv.ParseFloat: parsing {}: invalid syntax", core::Quote(text)));
}

core::Error unsupported(FieldType t) {
  return core::NewError("unsupported field type " + String(t));
}

// A present element as a number; the element kind decides.
template <class V>
core::Result<double> plainToFloat(const V& v) {
  if constexpr (std::is_same_v<V, std::string_view>) {
    std::optional<double> parsed = core::ParseFloat64(v);
    if (!parsed) return parseError(v);
    return *parsed;
  } else if constexpr (std::is_same_v<V, bool>) {
    return v ? 1.0 : 0.0;
  } else if constexpr (std::is_same_v<V, Time>) {
    return static_cast<double>(TruncatedUnixMilli(v));
  } else {
    // Integers beyond 2^53 in magnitude may be rounded here, as a double has 53 bits of precision.
    return static_cast<double>(v);
  }
}

}  // namespace

Vector& Field::vec() const {
  if (!vector_) throw core::ProgrammingError("field '" + Name + "' has no vector");
  return *vector_;
}

void Field::throwTypedMismatch(FieldType wanted) const {
  throw core::ProgrammingError(
      fmt::format("field '{}' of type {} accessed as {}", Name, String(Type()), String(wanted)));
}

core::Result<double> Field::FloatAt(size_t i) const {
  const Vector& v = vec();
  return VisitFieldType(v.Type(), [&](auto tag) -> core::Result<double> {
    using T = typename decltype(tag)::type;
    using P = typename ElementTraits<T>::Plain_;
    // The unchecked cast relies on the tag coming from this same vector's Type().
    const auto& typed = static_cast<const TypedVector<T>&>(v);
    if (i >= typed.size()) ThrowIndexOutOfRange(i, typed.size());
    if constexpr (std::is_same_v<P, RawJson> || std::is_same_v<P, EnumItemIndex>) {
      return unsupported(v.Type());
    } else {
      if (typed.IsNull(i)) return std::is_same_v<P, bool> ? 0.0 : kNaN;
      return plainToFloat(typed.Get(i));
    }
  });
}

core::Result<std::optional<double>> Field::NullableFloatAt(size_t i) const {
  // Nulls are absent, except where the kind has no number at all.
  const Vector& v = vec();
  // A null JSON or enum element goes on to FloatAt, so it fails as unsupported just as a present
  // one does, instead of passing for an absent number.
  if (v.IsNullAt(i) && !IsJSON(v.Type()) && v.Type() != FieldTypeNullableEnum) {
    return std::optional<double>();
  }
  ORBIQ_ASSIGN_OR_RETURN(double f, FloatAt(i));
  return std::optional<double>(f);
}

std::shared_ptr<Field> Field::Clone() const {
  auto f = std::make_shared<Field>(Name, Labels, vector_ ? vector_->Clone() : nullptr);
  // Copies the pointer, so a change made through one field's Config shows in the other.
  f->Config = Config;
  return f;
}

std::shared_ptr<Field> NewFieldFromFieldType(FieldType t, size_t n) {
  return std::make_shared<Field>(std::string(), std::nullopt, NewVector(t, n));
}

namespace detail {
void ThrowUnsupportedFieldList(std::string_view name, std::string_view kind) {
  throw core::ProgrammingError(
      fmt::format("field '{}' specified with unsupported type {}", name, kind));
}
}  // namespace detail

}  // namespace orbiq::data
