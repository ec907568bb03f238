// Vectors: the growable, typed storage of one field, one class template for all thirty element
// kinds. Elements are stored unboxed and contiguously in Arrow's layouts, so that encoders and
// decoders copy whole buffers: fixed-width kinds in one array (FixedColumn), text and raw JSON as
// one byte buffer with offsets (ByteColumn), and nullable kinds add a validity bitmap whose null
// slots hold the zero value (or no bytes). The abstract `Vector` exchanges elements as
// data::Value with exact kind matching; `TypedVector<T>` adds typed and bulk access without
// boxing. Misuse (index out of range, wrong kind) throws core::ProgrammingError. No locks:
// concurrent reads are fine, any modification needs exclusive access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.h"
#include "data/byte_column.h"
#include "data/element_kinds.h"
#include "data/field_type.h"
#include "data/fixed_column.h"
#include "data/validity_bitmap.h"
#include "data/value.h"

namespace orbiq::data {

class Vector;

// Mutable access to one element in place, what PointerAt gives: read it, replace it under Set's
// rules, or make it null (nullable vectors; on a plain vector SetNull throws).
class ElementRef {
 public:
  ElementRef(Vector& vector, size_t i) : vector_(&vector), i_(i) {}
  Value Get() const;
  void Set(const Value& v);
  bool IsNull() const;
  void SetNull();

 private:
  Vector* vector_;
  size_t i_;
};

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
  // The slot itself (index checked now and on every access through the reference).
  virtual ElementRef PointerAt(size_t i) = 0;
  virtual void Set(size_t i, const Value& v) = 0;
  // Nullable: v must be the plain kind; the element becomes present. Plain: same as Set.
  virtual void SetConcrete(size_t i, const Value& v) = 0;
  virtual FieldType Type() const = 0;

  // Not part of the element interface, but needed by frames: a null test without a Value,
  // capacity, the bytes the storage holds (its capacity, for memory accounting) and deep copies.
  virtual bool IsNullAt(size_t i) const = 0;
  virtual void Reserve(size_t n) = 0;
  // Gives back the room that growth left beyond the elements where it is more than a quarter of
  // a buffer (one copy of that buffer).
  virtual void TrimSpareCapacity() = 0;
  virtual size_t ByteSize() const = 0;
  virtual std::unique_ptr<Vector> Clone() const = 0;
  // A new vector of the same class with no elements.
  virtual std::unique_ptr<Vector> NewEmpty() const = 0;
};

// The member of a vector's class; FieldTypeUnknown for an absent vector.
FieldType vectorFieldType(const Vector* v);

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
struct NoValidity {};
}  // namespace detail

#define ORBIQ_DATA_ELEMENT_TRAITS(P, FT, PlainClass, NullableClass) \
  template <>                                                       \
  struct ElementTraits<P> : detail::PlainTraits<P, FT> {};          \
  template <>                                                       \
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
[[noreturn]] void ThrowNullInPlainVector(FieldType vectorType);

// ---- the vector class template ---------------------------------------------------------------
//
// Typed access (no Value boxing), for converters, encoders and decoders:
//   Get(i), IsNull(i)         the element's value (fixed-width kinds: the value; text and raw
//                             JSON: a view of its bytes, valid until the next change), and
//                             whether it is null; unchecked, for loops that know their bounds.
//                             A null reads as the zero value (empty bytes).
//   Element(i), Elements()    owning copies as T (checked).
//   AppendValue(T), AppendNull(), SetValue(i, T), SetNull(i), Clear(), Truncate(n)
//   PutUnchecked(i, v, present) fixed-width kinds: stores at i without a check, for filling
//                             rows out of order after Extend
// Bulk appends, for decoders that hold a block of values (for example ODBC's bound column
// buffers or an Arrow body). Sources are copied bytewise and need not be aligned.
//   Fixed-width kinds (integers, floats, bool, time, enum index):
//     AppendValues(values, n, isNull)           n values of the plain kind from an array;
//                                               isNull: a byte per value, non-zero = null
//                                               (nullable vectors only); nullptr: all present
//     AppendValuesWithValidity(values, n, bits) the same with an Arrow validity bitmap (least
//                                               significant bit first, set = present)
//   Text and raw JSON:
//     AppendBytes(bytes)                        one element from bytes, no std::string made
//     AppendOffsetsAndBytes(offsets, n, data, bits)
//                                               n elements from Arrow's int32 offsets (n + 1,
//                                               non-decreasing, within data: checked by the
//                                               caller) and an optional validity bitmap
//     ReserveBytes(n)                           room for n more bytes of text
// Whole buffers, for encoders: Storage() (FixedColumn::data() or ByteColumn::offsets() and
// bytes()), Validity() (nullptr for plain vectors) and NullCount().
// Members for one family of kinds only are constrained member templates, so that the explicit
// instantiation of every class (vector.cpp) leaves them out on every compiler.
template <class T>
class TypedVector final : public Vector {
  static_assert(kIsElement<T>, "TypedVector needs one of the thirty element kinds");

 public:
  using value_type = T;
  using Plain = typename ElementTraits<T>::Plain_;
  static constexpr bool kNullable = ElementTraits<T>::kNullable;
  static constexpr bool kVariableLength =
      std::is_same_v<Plain, std::string> || std::is_same_v<Plain, RawJson>;
  static constexpr bool kFixedWidth = !kVariableLength;
  using Store = std::conditional_t<kVariableLength, ByteColumn, FixedColumn<Plain>>;
  // What Get returns.
  using View = std::conditional_t<kVariableLength, std::string_view, Plain>;

  TypedVector() = default;
  explicit TypedVector(size_t n) { Extend(static_cast<int64_t>(n)); }
  explicit TypedVector(const std::vector<T>& values) {
    Reserve(values.size());
    for (const T& v : values) AppendValue(v);
  }

  // ---- typed access ----
  size_t size() const { return store_.size(); }
  View Get(size_t i) const { return store_.Get(i); }
  bool IsNull(size_t i) const {
    if constexpr (kNullable) {
      return !validity_.Get(i);
    } else {
      return false;
    }
  }
  T Element(size_t i) const {
    check(i);
    if constexpr (kNullable) {
      if (IsNull(i)) return T();
    }
    return plainOf(store_.Get(i));
  }
  // Owning copies of all elements, in order.
  std::vector<T> Elements() const {
    std::vector<T> out;
    out.reserve(size());
    for (size_t i = 0; i < size(); ++i) out.push_back(Element(i));
    return out;
  }
  void AppendValue(const T& v) {
    if constexpr (kNullable) {
      pushElement(v ? viewOf(*v) : View(), v.has_value());
    } else {
      pushElement(viewOf(v), true);
    }
  }
  template <bool Enabled = kNullable>
  requires Enabled void AppendNull() { pushElement(View(), false); }
  void SetValue(size_t i, const T& v) {
    check(i);
    setElement(i, v);
  }
  template <bool Enabled = kNullable>
  requires Enabled void SetNull(size_t i) {
    check(i);
    store_.Set(i, View());
    validity_.Set(i, false);
  }
  void Clear() { Truncate(0); }
  // Keeps the first n elements (n <= size()).
  void Truncate(size_t n) {
    store_.Truncate(n);
    if constexpr (kNullable) validity_.Truncate(n);
  }
  // Fixed-width kinds, for filling rows out of order after Extend: element i becomes v, or null
  // when !present (nullable vectors only). No index check.
  template <bool Enabled = kFixedWidth>
  requires Enabled [[gnu::always_inline]] void PutUnchecked(size_t i, const Plain& v,
                                                            bool present = true) {
    if constexpr (kNullable) {
      store_.Set(i, present ? v : Plain());
      validity_.Set(i, present);
    } else {
      store_.Set(i, v);
    }
  }

  // ---- bulk appends (see above) ----
  template <bool Enabled = kFixedWidth>
  requires Enabled void AppendValues(const Plain* values, size_t n,
                                     const uint8_t* isNull = nullptr) {
    if constexpr (kNullable) {
      store_.AppendRaw(values, n);
      validity_.AppendNullFlags(isNull, n);
      if (isNull != nullptr) zeroNullSlots(size() - n);
    } else {
      if (isNull != nullptr) ThrowNullInPlainVector(Type());
      store_.AppendRaw(values, n);
    }
  }
  template <bool Enabled = kFixedWidth>
  requires Enabled void AppendValuesWithValidity(const Plain* values, size_t n,
                                                 const uint8_t* validity) {
    if constexpr (kNullable) {
      store_.AppendRaw(values, n);
      validity_.AppendBits(validity, n);
      if (validity != nullptr) zeroNullSlots(size() - n);
    } else {
      if (validity != nullptr) ThrowNullInPlainVector(Type());
      store_.AppendRaw(values, n);
    }
  }
  template <bool Enabled = kVariableLength>
  requires Enabled void AppendBytes(std::string_view bytes) { pushElement(bytes, true); }
  template <bool Enabled = kVariableLength>
  requires Enabled void AppendOffsetsAndBytes(const int32_t* offsets, size_t n, const char* data,
                                              const uint8_t* validity) {
    if constexpr (kNullable) {
      validity_.AppendBits(validity, n);
    } else if (validity != nullptr) {
      ThrowNullInPlainVector(Type());
    }
    store_.AppendOffsets(offsets, n, data, validity);
  }
  template <bool Enabled = kVariableLength>
  requires Enabled void ReserveBytes(size_t n) { store_.ReserveBytes(store_.ByteCount() + n); }

  // ---- whole buffers ----
  const Store& Storage() const { return store_; }
  const ValidityBitmap* Validity() const {
    if constexpr (kNullable) {
      return &validity_;
    } else {
      return nullptr;
    }
  }
  size_t NullCount() const {
    if constexpr (kNullable) {
      return validity_.CountAbsent();
    } else {
      return 0;
    }
  }

  // ---- Vector interface ----
  void Append(const Value& v) override { AppendValue(accept("Append", v)); }
  Value At(size_t i) const override { return Value(std::in_place_type<T>, Element(i)); }
  std::pair<Value, bool> ConcreteAt(size_t i) const override {
    check(i);
    const bool present = !IsNull(i);
    return {Value(std::in_place_type<Plain>, plainOf(store_.Get(i))), present};
  }
  Value CopyAt(size_t i) const override { return At(i); }
  void Delete(size_t i) override {
    check(i);
    store_.Erase(i);
    if constexpr (kNullable) validity_.Erase(i);
  }
  void Extend(int64_t k) override {
    if (k < 0) ThrowNegativeExtend(k);
    const auto n = static_cast<size_t>(k);
    if constexpr (kVariableLength) {
      store_.AppendEmpty(n);
    } else {
      store_.AppendZeros(n);
    }
    if constexpr (kNullable) validity_.Append(n, false);
  }
  void Insert(size_t i, const Value& v) override {
    if (i > size()) ThrowInsertIndex();
    const T e = accept("Insert", v);
    if constexpr (kNullable) {
      store_.Insert(i, e ? viewOf(*e) : View());
      validity_.Insert(i, e.has_value());
    } else {
      store_.Insert(i, viewOf(e));
    }
  }
  size_t Len() const override { return size(); }
  ElementRef PointerAt(size_t i) override {
    check(i);
    return ElementRef(*this, i);
  }
  void Set(size_t i, const Value& v) override {
    check(i);
    setElement(i, accept("Set", v));
  }
  void SetConcrete(size_t i, const Value& v) override {
    if constexpr (kNullable) {
      check(i);
      const Plain* p = std::get_if<Plain>(&v);
      if (p == nullptr) ThrowWrongKind("SetConcrete", kFieldTypeOf<T>, v);
      store_.Set(i, viewOf(*p));
      validity_.Set(i, true);
    } else {
      Set(i, v);
    }
  }
  FieldType Type() const override { return kFieldTypeOf<T>; }
  bool IsNullAt(size_t i) const override {
    check(i);
    return IsNull(i);
  }
  void Reserve(size_t n) override {
    store_.Reserve(n);
    if constexpr (kNullable) validity_.Reserve(n);
  }
  void TrimSpareCapacity() override {
    store_.TrimSpareCapacity();
    if constexpr (kNullable) validity_.TrimSpareCapacity();
  }
  size_t ByteSize() const override {
    size_t bytes = store_.CapacityBytes();
    if constexpr (kNullable) bytes += validity_.CapacityBytes();
    return bytes;
  }
  std::unique_ptr<Vector> Clone() const override { return std::make_unique<TypedVector<T>>(*this); }
  std::unique_ptr<Vector> NewEmpty() const override { return std::make_unique<TypedVector<T>>(); }

 private:
  static View viewOf(const Plain& p) {
    if constexpr (std::is_same_v<Plain, RawJson>) {
      return std::string_view(p.bytes);
    } else if constexpr (std::is_same_v<Plain, std::string>) {
      return std::string_view(p);
    } else {
      return p;
    }
  }
  static Plain plainOf(View v) {
    if constexpr (std::is_same_v<Plain, RawJson>) {
      return RawJson{std::string(v)};
    } else if constexpr (std::is_same_v<Plain, std::string>) {
      return std::string(v);
    } else {
      return v;
    }
  }
  void pushElement(View v, bool present) {
    if constexpr (kNullable) {
      store_.PushBack(present ? v : View());
      validity_.PushBack(present);
    } else {
      if (!present) ThrowNullInPlainVector(Type());
      store_.PushBack(v);
    }
  }
  void setElement(size_t i, const T& e) {
    if constexpr (kNullable) {
      store_.Set(i, e ? viewOf(*e) : View());
      validity_.Set(i, e.has_value());
    } else {
      store_.Set(i, viewOf(e));
    }
  }
  // Null slots of fixed-width kinds hold the zero value, whatever a bulk source had there.
  void zeroNullSlots(size_t from) {
    if constexpr (kNullable) {
      for (size_t i = from; i < size(); ++i) {
        if ((i & 7) == 0 && i + 8 <= size() && validity_.data()[i >> 3] == 0xff) {
          i += 7;  // eight present values
        } else if (IsNull(i)) {
          store_.Set(i, View());
        }
      }
    }
  }
  void check(size_t i) const {
    if (i >= size()) ThrowIndexOutOfRange(i, size());
  }
  // The element a value stands for, by the exact-kind rules. g++ 12 with sanitizers reports a
  // false "may be used uninitialized" for the variant read once this is inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  static T accept(std::string_view operation, const Value& v) {
    if (const T* e = std::get_if<T>(&v)) return *e;
    if constexpr (kNullable) {
      if (std::holds_alternative<Null>(v)) return T{};
    }
    ThrowWrongKind(operation, kFieldTypeOf<T>, v);
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

  Store store_;
  [[no_unique_address]] std::conditional_t<kNullable, ValidityBitmap, detail::NoValidity> validity_;
};

// The thirty classes by their names, each instantiated once (in vector.cpp).
#define ORBIQ_DATA_VECTOR_CLASSES(P, FT, PlainClass, NullableClass) \
  using PlainClass = TypedVector<P>;                                \
  using NullableClass = TypedVector<std::optional<P>>;              \
  extern template class TypedVector<P>;                             \
  extern template class TypedVector<std::optional<P>>;
ORBIQ_DATA_ELEMENT_KINDS(ORBIQ_DATA_VECTOR_CLASSES)
#undef ORBIQ_DATA_VECTOR_CLASSES

// A new vector of class t holding n zero values or nulls; throws "unsupported FieldType".
std::unique_ptr<Vector> NewVector(FieldType t, size_t n);

[[noreturn]] void ThrowUnsupportedFieldType();

template <class F>
decltype(auto) VisitFieldType(FieldType t, F&& f) {
#define ORBIQ_VISIT_CASE(P, FT, PlainClass, NullableClass) \
  case FT:                                                 \
    return f(std::type_identity<P>{});                     \
  case static_cast<FieldType>(FT + 1):                     \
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
