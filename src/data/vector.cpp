/*
 * Holds the out-of-line parts of the vectors: the functions that throw misuse errors, the element
 * reference, the factory by field type and the single instantiation of each vector class. An
 * element reference keeps only a vector pointer and an index and goes through the virtual methods,
 * so index checks run again on each access and the reference must not outlive its vector.
 */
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

void ThrowNullInPlainVector(FieldType vectorType) {
  throw core::ProgrammingError(fmt::format(
      "a null value for a {} vector, whose elements cannot be null", String(vectorType)));
}

Value ElementRef::Get() const { return vector_->At(i_); }
void ElementRef::Set(const Value& v) { vector_->Set(i_, v); }
bool ElementRef::IsNull() const { return vector_->IsNullAt(i_); }
void ElementRef::SetNull() {
  // Tested first so that a plain vector reports the null itself; Set would also refuse the untyped
  // null there, but as a wrong kind.
  if (!IsNullable(vector_->Type())) ThrowNullInPlainVector(vector_->Type());
  vector_->Set(i_, Value(Null{}));
}

void ThrowUnsupportedFieldType() { throw core::ProgrammingError("unsupported FieldType"); }

std::unique_ptr<Vector> NewVector(FieldType t, size_t n) {
  // The tag carries the element type: n = 3 makes three zero values for a plain type and three
  // nulls for an optional one.
  return VisitFieldType(t, [n](auto tag) -> std::unique_ptr<Vector> {
    using T = typename decltype(tag)::type;
    return std::make_unique<TypedVector<T>>(n);
  });
}

// One definition of each class, so the thirty instantiations are compiled once here.
#define ORBIQ_DATA_INSTANTIATE(P, FT, PlainClass, NullableClass) \
  template class TypedVector<P>;                                 \
  template class TypedVector<std::optional<P>>;
ORBIQ_DATA_ELEMENT_KINDS(ORBIQ_DATA_INSTANTIATE)
#undef ORBIQ_DATA_INSTANTIATE

}  // namespace orbiq::data
