// Field: one named column of a frame. It owns its vector exclusively; labels are optional (an
// absent map is distinct from an empty one because the encoders write "labels" only when the map
// exists) and the configuration is a shared reference. Element operations forward to the vector
// (misuse throws core::ProgrammingError). No locks.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/result.h"
#include "data/field_config.h"
#include "data/field_type.h"
#include "data/labels.h"
#include "data/value.h"
#include "data/vector.h"

namespace orbiq::data {

class Field {
 public:
  std::string Name;
  std::optional<data::Labels> Labels;
  std::shared_ptr<FieldConfig> Config;

  Field() = default;
  Field(std::string name, std::optional<data::Labels> labels, std::unique_ptr<Vector> vector)
      : Name(std::move(name)), Labels(std::move(labels)), vector_(std::move(vector)) {}

  // Forwarding operations (see Vector).
  void Set(size_t i, const Value& v) { vec().Set(i, v); }
  void SetConcrete(size_t i, const Value& v) { vec().SetConcrete(i, v); }
  void Append(const Value& v) { vec().Append(v); }
  void Extend(int64_t n) { vec().Extend(n); }
  Value At(size_t i) const { return vec().At(i); }
  FieldType Type() const { return vectorFieldType(vector_.get()); }
  ElementRef PointerAt(size_t i) { return vec().PointerAt(i); }
  void Insert(size_t i, const Value& v) { vec().Insert(i, v); }
  void Delete(size_t i) { vec().Delete(i); }
  Value CopyAt(size_t i) const { return vec().CopyAt(i); }
  std::pair<Value, bool> ConcreteAt(size_t i) const { return vec().ConcreteAt(i); }
  // 0 for a field without a vector.
  size_t Len() const { return vector_ ? vector_->Len() : 0; }
  bool Nullable() const { return IsNullable(Type()); }

  // Replaces Config; returns this field for chaining.
  Field& SetConfig(std::shared_ptr<FieldConfig> config) {
    Config = std::move(config);
    return *this;
  }

  // The element as a number: integers and floats converted, text parsed, bool 1/0, time as
  // epoch milliseconds; nulls give NaN (bool: 0). Raw JSON and enum fail with
  // "unsupported field type <String(Type())>".
  core::Result<double> FloatAt(size_t i) const;
  // As FloatAt, with nulls of nullable fields giving an absent result and no error.
  core::Result<std::optional<double>> NullableFloatAt(size_t i) const;

  // The vector (nullptr when the field has none).
  Vector* vector() { return vector_.get(); }
  const Vector* vector() const { return vector_.get(); }
  void SetVector(std::unique_ptr<Vector> v) { vector_ = std::move(v); }

  // Typed access for hot paths: the concrete storage when the field's element kind is T,
  // else throws core::ProgrammingError.
  template <class T>
  TypedVector<T>& Typed() {
    auto* t = dynamic_cast<TypedVector<T>*>(vector_.get());
    if (t == nullptr) throwTypedMismatch(kFieldTypeOf<T>);
    return *t;
  }
  template <class T>
  const TypedVector<T>& Typed() const {
    auto* t = dynamic_cast<const TypedVector<T>*>(vector_.get());
    if (t == nullptr) throwTypedMismatch(kFieldTypeOf<T>);
    return *t;
  }

  // A deep copy (vector copied; labels copied; config shared).
  std::shared_ptr<Field> Clone() const;

 private:
  Vector& vec() const;
  [[noreturn]] void throwTypedMismatch(FieldType wanted) const;
  std::unique_ptr<Vector> vector_;
};

// A field with an empty name, no labels, no config and a vector of class t holding n zero
// values (plain) or nulls (nullable). Throws "unsupported FieldType" outside 1-30.
std::shared_ptr<Field> NewFieldFromFieldType(FieldType t, size_t n);

namespace detail {
[[noreturn]] void ThrowUnsupportedFieldList(std::string_view name, std::string_view kind);
template <class T>
std::string ListKindName() {
  if constexpr (std::is_same_v<T, int>)
    return "[]int";
  else if constexpr (std::is_same_v<T, unsigned>)
    return "[]uint";
  else if constexpr (std::is_same_v<T, long long>)
    return "[]int";
  else if constexpr (std::is_same_v<T, const char*>)
    return "[]*uint8";
  else if constexpr (std::is_same_v<T, Value>)
    return "[]interface {}";
  else
    return std::string("[]") + typeid(T).name();
}
}  // namespace detail

// A field named `name` with the given labels, no config, and a vector holding a copy of
// `values`. T must be one of the thirty element kinds (plain or std::optional); any other list
// throws "field '<name>' specified with unsupported type <kind>".
template <class T>
std::shared_ptr<Field> NewField(std::string name, std::optional<Labels> labels,
                                std::vector<T> values) {
  if constexpr (kIsElement<T>) {
    return std::make_shared<Field>(std::move(name), std::move(labels),
                                   std::make_unique<TypedVector<T>>(values));
  } else {
    detail::ThrowUnsupportedFieldList(name, detail::ListKindName<T>());
  }
}

template <class T>
std::shared_ptr<Field> NewField(std::string name, std::optional<Labels> labels,
                                std::initializer_list<T> values) {
  return NewField(std::move(name), std::move(labels), std::vector<T>(values));
}

}  // namespace orbiq::data
