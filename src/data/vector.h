// Vectors: the growable, typed storage of one field. One class template serves all thirty
// element kinds: plain kinds are stored unboxed and contiguously (std::vector<T>; bool in a
// byte-sized slot so that it stays contiguous and addressable), nullable kinds as one
// std::optional<T> per element. The abstract `Vector` exchanges elements as data::Value with
// exact kind matching; `TypedVector<T>` adds typed access for hot paths. Misuse (index out of
// range, wrong kind) throws core::ProgrammingError. No locks: concurrent reads are fine, any
// modification needs exclusive access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "data/element_kinds.h"
#include "data/field_type.h"
#include "data/value.h"

namespace orbiq::data {

class Vector {
 public:
  virtual ~Vector() = default;

  // Nullable: v must be an optional of the element kind or the untyped null. Plain: the kind.
  virtual void Append(const Value& v) = 0;
  virtual Value At(size_t i) const = 0;
  // (value, true) when present; (zero value of the kind, false) for a null element.
  virtual std::pair<Value, bool> ConcreteAt(size_t i) const = 0;
  virtual Value CopyAt(size_t i) const = 0;
  virtual void Delete(size_t i) = 0;
  // Appends k zero values (plain) or nulls (nullable); a negative k throws.
  virtual void Extend(int64_t k) = 0;
  // i < Len: shifts up and stores v at i; i == Len: appends; i > Len: throws
  // "Invalid index; vector length should be greater or equal to that index".
  virtual void Insert(size_t i, const Value& v) = 0;
  virtual size_t Len() const = 0;
  // The slot itself: a T* for plain vectors (bool*, for bool), a std::optional<T>* for nullable
  // ones. Use TypedVector<T>::Ref for a typed reference.
  virtual void* PointerAt(size_t i) = 0;
  virtual void Set(size_t i, const Value& v) = 0;
  // Nullable: v must be the plain kind; the element becomes present. Plain: same as Set.
  virtual void SetConcrete(size_t i, const Value& v) = 0;
  virtual FieldType Type() const = 0;

  // Not part of the element interface, but needed by frames: capacity and deep copies.
  virtual void Reserve(size_t n) = 0;
  virtual std::unique_ptr<Vector> Clone() const = 0;
  // A new vector of the same class with no elements.
  virtual std::unique_ptr<Vector> NewEmpty() const = 0;
};

// The member of a vector's class; FieldTypeUnknown for an absent vector.
FieldType vectorFieldType(const Vector* v);

// Storage slot for plain bool, so the plain bool vector is a contiguous array of bools.
struct BoolSlot {
  bool value = false;
  BoolSlot() = default;
  BoolSlot(bool v) : value(v) {}           // NOLINT: implicit by design
  operator bool() const { return value; }  // NOLINT
};

// ---- kind traits -----------------------------------------------------------------------------

// ElementTraits<T>: T is one of the fifteen plain kinds or their std::optional forms.
template <class T>
struct ElementTraits {
  static constexpr bool kSupported = false;
};

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Inner = T;
};

template <class T, FieldType Plain>
struct PlainTraits {
  static constexpr bool kSupported = true;
  static constexpr bool kNullable = false;
  static constexpr FieldType kFieldType = Plain;
  using Plain_ = T;
};
template <class T, FieldType Plain>
struct NullableTraits {
  static constexpr bool kSupported = true;
  static constexpr bool kNullable = true;
  static constexpr FieldType kFieldType = static_cast<FieldType>(Plain + 1);
  using Plain_ = T;
};
}  // namespace detail

#define ORBIQ_DATA_ELEMENT_TRAITS(P, FT, PlainClass, NullableClass) \
  template <>                                                          \
  struct ElementTraits<P> : detail::PlainTraits<P, FT> {};             \
  template <>                                                          \
  struct ElementTraits<std::optional<P>> : detail::NullableTraits<P, FT> {};
ORBIQ_DATA_ELEMENT_KINDS(ORBIQ_DATA_ELEMENT_TRAITS)
#undef ORBIQ_DATA_ELEMENT_TRAITS

template <class T>
inline constexpr bool kIsElement = ElementTraits<T>::kSupported;
template <class T>
inline constexpr FieldType kFieldTypeOf = ElementTraits<T>::kFieldType;

// Calls f(std::type_identity<T>{}) with the element type T of field type t (plain T for odd
// members, std::optional<T> for even ones). Throws "unsupported FieldType" outside 1-30.
template <class F>
decltype(auto) VisitFieldType(FieldType t, F&& f);

// Throws the misuse errors of vectors (kept out of line).
[[noreturn]] void ThrowIndexOutOfRange(size_t i, size_t len);
[[noreturn]] void ThrowInsertIndex();
[[noreturn]] void ThrowWrongKind(std::string_view operation, FieldType vectorType,
                                 const Value& got);
[[noreturn]] void ThrowNegativeExtend(int64_t k);
[[noreturn]] void ThrowNullInPlainVector();

// ---- the vector class template ---------------------------------------------------------------

template <class T>
class TypedVector final : public Vector {
  static_assert(kIsElement<T>, "TypedVector needs one of the thirty element kinds");

 public:
  using value_type = T;
  static constexpr bool kNullable = ElementTraits<T>::kNullable;
  using Plain = typename ElementTraits<T>::Plain_;
  static constexpr bool kVariableLength =
      std::is_same_v<Plain, std::string> || std::is_same_v<Plain, RawJson>;
  static constexpr bool kFixedWidth = !kVariableLength;
  // bool is kept in a byte-sized slot; every other kind as itself.
  using storage_type = std::conditional_t<std::is_same_v<T, bool>, BoolSlot, T>;

  TypedVector() = default;
  explicit TypedVector(size_t n) : values_(n) {}
  explicit TypedVector(std::vector<storage_type> values) : values_(std::move(values)) {}

  // Typed access (no Value boxing). Index checked.
  T& Ref(size_t i) {
    check(i);
    return slot(values_[i]);
  }
  const T& Ref(size_t i) const {
    check(i);
    return slot(values_[i]);
  }
  // Unchecked typed access for loops that know their bounds.
  T& operator[](size_t i) { return slot(values_[i]); }
  const T& operator[](size_t i) const { return slot(values_[i]); }
  void AppendValue(T v) { values_.push_back(storage_type(std::move(v))); }

  // Bulk appends for decoders (no Value boxing). Fixed-width kinds: n values from a
  // contiguous array (copied bytewise, so it need not be aligned). isNull (a byte per value,
  // non-zero = null) and validity (a bitmap, least significant bit first, set = present) are for
  // nullable vectors; nullptr means every value is present.
  template <bool Enabled = kFixedWidth>
    requires Enabled
  void AppendValues(const Plain* values, size_t n, const uint8_t* isNull = nullptr)
  {
    values_.reserve(values_.size() + n);
    for (size_t i = 0; i < n; ++i) {
      Plain v;
      std::memcpy(&v, values + i, sizeof(Plain));
      appendMaybe(v, isNull == nullptr || isNull[i] == 0);
    }
  }
  template <bool Enabled = kFixedWidth>
    requires Enabled
  void AppendValuesWithValidity(const Plain* values, size_t n, const uint8_t* validity)
  {
    values_.reserve(values_.size() + n);
    for (size_t i = 0; i < n; ++i) {
      Plain v;
      std::memcpy(&v, values + i, sizeof(Plain));
      appendMaybe(v, validity == nullptr || ((validity[i >> 3] >> (i & 7)) & 1));
    }
  }
  // Variable-length kinds (text, raw JSON): one element from bytes.
  template <bool Enabled = kVariableLength>
    requires Enabled
  void AppendBytes(std::string_view bytes)
  {
    appendMaybe(makePlain(bytes), true);
  }
  // n elements from Arrow-style int32 offsets (n + 1 entries, non-decreasing, within data; the
  // caller checks) into data, with an optional validity bitmap as above.
  template <bool Enabled = kVariableLength>
    requires Enabled
  void AppendOffsetsAndBytes(const int32_t* offsets, size_t n, const char* data,
                             const uint8_t* validity)
  {
    values_.reserve(values_.size() + n);
    int32_t begin;
    std::memcpy(&begin, offsets, 4);
    for (size_t i = 0; i < n; ++i) {
      int32_t end;
      std::memcpy(&end, offsets + i + 1, 4);
      const bool present = validity == nullptr || ((validity[i >> 3] >> (i & 7)) & 1);
      appendMaybe(makePlain(present ? std::string_view(data + begin, static_cast<size_t>(end - begin))
                                    : std::string_view()),
                  present);
      begin = end;
    }
  }
  template <bool Enabled = kNullable>
    requires Enabled
  void AppendNull()
  {
    values_.emplace_back();
  }
  void SetValue(size_t i, T v) { Ref(i) = std::move(v); }
  // The whole storage (contiguous).
  std::vector<storage_type>& Values() { return values_; }
  const std::vector<storage_type>& Values() const { return values_; }
  size_t size() const { return values_.size(); }

  // Vector interface.
  void Append(const Value& v) override { values_.push_back(storage_type(accept("Append", v))); }
  Value At(size_t i) const override { return Value(std::in_place_type<T>, Ref(i)); }
  std::pair<Value, bool> ConcreteAt(size_t i) const override {
    const T& e = Ref(i);
    if constexpr (kNullable) {
      if (!e.has_value()) return {Value(std::in_place_type<Plain>), false};
      return {Value(std::in_place_type<Plain>, *e), true};
    } else {
      return {Value(std::in_place_type<T>, e), true};
    }
  }
  Value CopyAt(size_t i) const override { return Value(std::in_place_type<T>, Ref(i)); }
  void Delete(size_t i) override {
    check(i);
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  void Extend(int64_t k) override {
    if (k < 0) ThrowNegativeExtend(k);
    values_.resize(values_.size() + static_cast<size_t>(k));
  }
  void Insert(size_t i, const Value& v) override {
    size_t n = values_.size();
    if (i > n) ThrowInsertIndex();
    T e = accept("Insert", v);
    values_.insert(values_.begin() + static_cast<std::ptrdiff_t>(i), storage_type(std::move(e)));
  }
  size_t Len() const override { return values_.size(); }
  void* PointerAt(size_t i) override { return &Ref(i); }
  void Set(size_t i, const Value& v) override {
    check(i);
    slot(values_[i]) = accept("Set", v);
  }
  void SetConcrete(size_t i, const Value& v) override {
    if constexpr (kNullable) {
      check(i);
      const Plain* p = std::get_if<Plain>(&v);
      if (p == nullptr) ThrowWrongKind("SetConcrete", kFieldTypeOf<T>, v);
      slot(values_[i]) = *p;
    } else {
      Set(i, v);
    }
  }
  FieldType Type() const override { return kFieldTypeOf<T>; }
  void Reserve(size_t n) override { values_.reserve(n); }
  std::unique_ptr<Vector> Clone() const override {
    return std::make_unique<TypedVector<T>>(values_);
  }
  std::unique_ptr<Vector> NewEmpty() const override { return std::make_unique<TypedVector<T>>(); }

 private:
  template <bool Enabled = kVariableLength>
    requires Enabled
  static Plain makePlain(std::string_view bytes)
  {
    if constexpr (std::is_same_v<Plain, RawJson>) {
      return RawJson{std::string(bytes)};
    } else {
      return Plain(bytes);
    }
  }
  void appendMaybe(Plain v, bool present) {
    if constexpr (kNullable) {
      if (present) {
        values_.emplace_back(std::move(v));
      } else {
        values_.emplace_back();
      }
    } else {
      if (!present) ThrowNullInPlainVector();
      values_.push_back(storage_type(std::move(v)));
    }
  }

  static T& slot(storage_type& s) {
    if constexpr (std::is_same_v<T, bool>) {
      return s.value;
    } else {
      return s;
    }
  }
  static const T& slot(const storage_type& s) {
    if constexpr (std::is_same_v<T, bool>) {
      return s.value;
    } else {
      return s;
    }
  }
  void check(size_t i) const {
    if (i >= values_.size()) ThrowIndexOutOfRange(i, values_.size());
  }
  // The element a value stands for, by the exact-kind rules. g++ 12 with sanitizers reports a
  // false "may be used uninitialized" for the variant read once this is inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  static T accept(std::string_view operation, const Value& v) {
    if (const T* e = std::get_if<T>(&v)) return *e;
    if constexpr (kNullable) {
      if (std::holds_alternative<Null>(v)) return T{};
    }
    ThrowWrongKind(operation, kFieldTypeOf<T>, v);
  }
#pragma GCC diagnostic pop

  std::vector<storage_type> values_;
};

// The thirty classes by their names, each instantiated once (in vector.cpp).
#define ORBIQ_DATA_VECTOR_CLASSES(P, FT, PlainClass, NullableClass) \
  using PlainClass = TypedVector<P>;                                 \
  using NullableClass = TypedVector<std::optional<P>>;               \
  extern template class TypedVector<P>;                              \
  extern template class TypedVector<std::optional<P>>;
ORBIQ_DATA_ELEMENT_KINDS(ORBIQ_DATA_VECTOR_CLASSES)
#undef ORBIQ_DATA_VECTOR_CLASSES

// A new vector of class t holding n zero values or nulls; throws "unsupported FieldType".
std::unique_ptr<Vector> NewVector(FieldType t, size_t n);

[[noreturn]] void ThrowUnsupportedFieldType();

template <class F>
decltype(auto) VisitFieldType(FieldType t, F&& f) {
#define ORBIQ_VISIT_CASE(P, FT, PlainClass, NullableClass) \
  case FT:                                                  \
    return f(std::type_identity<P>{});                      \
  case static_cast<FieldType>(FT + 1):                      \
    return f(std::type_identity<std::optional<P>>{});
  switch (t) {
    ORBIQ_DATA_ELEMENT_KINDS(ORBIQ_VISIT_CASE)
    default:
      break;
  }
#undef ORBIQ_VISIT_CASE
  ThrowUnsupportedFieldType();
}

}  // namespace orbiq::data
