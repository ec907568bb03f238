// The one list of the fifteen element kinds: the plain C++ type, its plain FieldType (the
// nullable one follows it) and the names of its plain and nullable vector classes. Everything
// that enumerates the kinds (traits, class names, instantiations, the field-type visitor) expands
// this list, so a kind is added or changed in one place.
#pragma once

#include <cstdint>
#include <string>

#include "data/value.h"

// X(plain type, plain FieldType, plain class, nullable class)
#define ORBIQ_DATA_ELEMENT_KINDS(X)                                             \
  X(int8_t, FieldTypeInt8, int8Vector, nullableInt8Vector)                      \
  X(int16_t, FieldTypeInt16, int16Vector, nullableInt16Vector)                  \
  X(int32_t, FieldTypeInt32, int32Vector, nullableInt32Vector)                  \
  X(int64_t, FieldTypeInt64, int64Vector, nullableInt64Vector)                  \
  X(uint8_t, FieldTypeUint8, uint8Vector, nullableUint8Vector)                  \
  X(uint16_t, FieldTypeUint16, uint16Vector, nullableUint16Vector)              \
  X(uint32_t, FieldTypeUint32, uint32Vector, nullableUint32Vector)              \
  X(uint64_t, FieldTypeUint64, uint64Vector, nullableUint64Vector)              \
  X(float, FieldTypeFloat32, float32Vector, nullableFloat32Vector)              \
  X(double, FieldTypeFloat64, float64Vector, nullableFloat64Vector)             \
  X(std::string, FieldTypeString, stringVector, nullableStringVector)           \
  X(bool, FieldTypeBool, boolVector, nullableBoolVector)                        \
  X(Time, FieldTypeTime, timeTimeVector, nullableTimeTimeVector)                \
  X(RawJson, FieldTypeJSON, jsonRawMessageVector, nullableJsonRawMessageVector) \
  X(EnumItemIndex, FieldTypeEnum, enumVector, nullableEnumVector)
