// FieldType: the enumeration of every storable element kind, plain (odd members) and nullable
// (the following even member), with the item-type strings that the wire encodings carry.
// Plain values; safe to use from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/json_writer.h"
#include "core/result.h"
#include "data/value.h"

namespace orbiq::data {

enum FieldType : int {
  FieldTypeUnknown = 0,
  FieldTypeInt8 = 1,
  FieldTypeNullableInt8 = 2,
  FieldTypeInt16 = 3,
  FieldTypeNullableInt16 = 4,
  FieldTypeInt32 = 5,
  FieldTypeNullableInt32 = 6,
  FieldTypeInt64 = 7,
  FieldTypeNullableInt64 = 8,
  FieldTypeUint8 = 9,
  FieldTypeNullableUint8 = 10,
  FieldTypeUint16 = 11,
  FieldTypeNullableUint16 = 12,
  FieldTypeUint32 = 13,
  FieldTypeNullableUint32 = 14,
  FieldTypeUint64 = 15,
  FieldTypeNullableUint64 = 16,
  FieldTypeFloat32 = 17,
  FieldTypeNullableFloat32 = 18,
  FieldTypeFloat64 = 19,
  FieldTypeNullableFloat64 = 20,
  FieldTypeString = 21,
  FieldTypeNullableString = 22,
  FieldTypeBool = 23,
  FieldTypeNullableBool = 24,
  FieldTypeTime = 25,
  FieldTypeNullableTime = 26,
  FieldTypeJSON = 27,
  FieldTypeNullableJSON = 28,
  FieldTypeEnum = 29,
  FieldTypeNullableEnum = 30,
};

// "int8", "*float64", "time.Time", ...; "invalid/unsupported type" outside 1-30.
std::string_view ItemTypeString(FieldType t);
// "[]" + ItemTypeString; "invalid/unsupported" for t <= 0.
std::string String(FieldType t);

// The nullable (even) / plain (odd) member of t's pair. Outside 1-30 they throw
// core::ProgrammingError "unsupported vector ptype: <String(t)>".
FieldType NullableType(FieldType t);
FieldType NonNullableType(FieldType t);
// Whether t is a nullable member (throws like NullableType outside 1-30).
bool IsNullable(FieldType t);
bool IsNumeric(FieldType t);  // 1-20
bool IsTime(FieldType t);     // 25, 26
bool IsJSON(FieldType t);     // 27, 28

// The thirty item-type strings plus the aliases "int", "float", "double", "boolean", "time" and
// "json" (exact, case-sensitive). Failure gives {FieldTypeNullableString, false}.
std::pair<FieldType, bool> FieldTypeFromItemTypeString(std::string_view s);

// The member matching the kind of v (plain kind: odd member; optional kind: even member);
// FieldTypeUnknown for the untyped null and the byte string. Only the kind is examined.
FieldType FieldTypeFor(const Value& v);

// Whether a list of elements of v's kind can back a field for the SQL converters: the plain and
// optional kinds of members 1-28 (not the enum kinds, not the untyped null, not bytes).
bool ValidFieldType(const Value& v);
// Same, by the index of the kind in the Value variant.
bool ValidFieldTypeIndex(size_t variantIndex);

// JSON form: a JSON string holding the item-type string.
void WriteJSON(core::JsonWriter& w, FieldType t);
std::string ToJSON(FieldType t);
// Reads a JSON string accepted by FieldTypeFromItemTypeString; a non-string is the reader's
// error, an unaccepted string fails with "unknown field type: <s>".
core::Result<FieldType> FieldTypeFromJSON(std::string_view json);

}  // namespace orbiq::data
