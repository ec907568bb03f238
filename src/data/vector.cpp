#include "data/vector.h"

#include <fmt/format.h>

#include "data/value_format.h"

namespace orbiq::data {

FieldType vectorFieldType(const Vector* v) { return v == nullptr ? FieldTypeUnknown : v->Type(); }

void ThrowIndexOutOfRange(size_t i, size_t len) {
  throw core::ProgrammingError(fmt::format("index out of range [{}] with length {}", i, len));
}

void ThrowInsertIndex() {
  throw core::ProgrammingError(
      "Invalid index; vector length should be greater or equal to that index");
}

void ThrowWrongKind(std::string_view operation, FieldType vectorType, const Value& got) {
  throw core::ProgrammingError(fmt::format("{} on a {} vector: value of kind {} not accepted",
                                           operation, String(vectorType), KindName(got)));
}

void ThrowNegativeExtend(int64_t k) {
  throw core::ProgrammingError(fmt::format("Extend by a negative count {}", k));
}

void ThrowUnsupportedFieldType() { throw core::ProgrammingError("unsupported FieldType"); }

std::unique_ptr<Vector> NewVector(FieldType t, size_t n) {
  return VisitFieldType(t, [n](auto tag) -> std::unique_ptr<Vector> {
    using T = typename decltype(tag)::type;
    return std::make_unique<TypedVector<T>>(n);
  });
}

// One definition of each class, so the thirty instantiations are compiled once here.
template class TypedVector<int8_t>;
template class TypedVector<std::optional<int8_t>>;
template class TypedVector<int16_t>;
template class TypedVector<std::optional<int16_t>>;
template class TypedVector<int32_t>;
template class TypedVector<std::optional<int32_t>>;
template class TypedVector<int64_t>;
template class TypedVector<std::optional<int64_t>>;
template class TypedVector<uint8_t>;
template class TypedVector<std::optional<uint8_t>>;
template class TypedVector<uint16_t>;
template class TypedVector<std::optional<uint16_t>>;
template class TypedVector<uint32_t>;
template class TypedVector<std::optional<uint32_t>>;
template class TypedVector<uint64_t>;
template class TypedVector<std::optional<uint64_t>>;
template class TypedVector<float>;
template class TypedVector<std::optional<float>>;
template class TypedVector<double>;
template class TypedVector<std::optional<double>>;
template class TypedVector<std::string>;
template class TypedVector<std::optional<std::string>>;
template class TypedVector<bool>;
template class TypedVector<std::optional<bool>>;
template class TypedVector<Time>;
template class TypedVector<std::optional<Time>>;
template class TypedVector<RawJson>;
template class TypedVector<std::optional<RawJson>>;
template class TypedVector<EnumItemIndex>;
template class TypedVector<std::optional<EnumItemIndex>>;

}  // namespace orbiq::data
