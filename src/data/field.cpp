#include "data/field.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "core/strings.h"
#include "data/time_units.h"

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

// The plain element as a number; the element kind decides.
template <class T>
core::Result<double> plainToFloat(const T& v, FieldType t) {
  if constexpr (std::is_same_v<T, std::string>) {
    std::optional<double> parsed = core::ParseFloat64(v);
    if (!parsed) return parseError(v);
    return *parsed;
  } else if constexpr (std::is_same_v<T, bool>) {
    return v ? 1.0 : 0.0;
  } else if constexpr (std::is_same_v<T, Time>) {
    return static_cast<double>(TruncatedUnixMilli(v));
  } else if constexpr (std::is_same_v<T, RawJson> || std::is_same_v<T, EnumItemIndex>) {
    return unsupported(t);
  } else {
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
    const T& e = static_cast<const TypedVector<T>&>(v).Ref(i);
    if constexpr (ElementTraits<T>::kNullable) {
      using P = typename ElementTraits<T>::Plain_;
      if constexpr (std::is_same_v<P, RawJson> || std::is_same_v<P, EnumItemIndex>) {
        return unsupported(v.Type());
      } else {
        if (!e.has_value()) return std::is_same_v<P, bool> ? 0.0 : kNaN;
        return plainToFloat(*e, v.Type());
      }
    } else {
      return plainToFloat(e, v.Type());
    }
  });
}

core::Result<std::optional<double>> Field::NullableFloatAt(size_t i) const {
  const Vector& v = vec();
  return VisitFieldType(v.Type(), [&](auto tag) -> core::Result<std::optional<double>> {
    using T = typename decltype(tag)::type;
    const T& e = static_cast<const TypedVector<T>&>(v).Ref(i);
    core::Result<double> f = [&]() -> core::Result<double> {
      if constexpr (ElementTraits<T>::kNullable) {
        using P = typename ElementTraits<T>::Plain_;
        if constexpr (std::is_same_v<P, RawJson> || std::is_same_v<P, EnumItemIndex>) {
          return unsupported(v.Type());
        } else {
          if (!e.has_value()) return kNaN;  // replaced by absent below
          return plainToFloat(*e, v.Type());
        }
      } else {
        return plainToFloat(e, v.Type());
      }
    }();
    if (!f.ok()) return f.error();
    if constexpr (ElementTraits<T>::kNullable) {
      if (!e.has_value()) return std::optional<double>();
    }
    return std::optional<double>(*f);
  });
}

std::shared_ptr<Field> Field::Clone() const {
  auto f = std::make_shared<Field>(Name, Labels, vector_ ? vector_->Clone() : nullptr);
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
