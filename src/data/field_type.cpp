/*
 * Maps element kinds to and from their wire strings and moves between the plain and nullable
 * member of a pair. It all rests on one numbering: a name's slot in the string table is the enum
 * value, odd for plain and the next even for nullable. The JSON writer and reader share that
 * table, so a kind from 1 to 30 reads back as itself.
 */
#include "data/field_type.h"

#include <fmt/format.h>

#include <array>

#include "core/error.h"
#include "core/json.h"

namespace orbiq::data {
namespace {

// Position is the enum value: an entry inserted or moved here would change the strings of other
// types. Slot 0 answers for values outside 1-30.
constexpr std::array<std::string_view, 31> kItemTypes = {
    "invalid/unsupported type",
    "int8",
    "*int8",
    "int16",
    "*int16",
    "int32",
    "*int32",
    "int64",
    "*int64",
    "uint8",
    "*uint8",
    "uint16",
    "*uint16",
    "uint32",
    "*uint32",
    "uint64",
    "*uint64",
    "float32",
    "*float32",
    "float64",
    "*float64",
    "string",
    "*string",
    "bool",
    "*bool",
    "time.Time",
    "*time.Time",
    "json.RawMessage",
    "*json.RawMessage",
    "enum",
    "*enum",
};

bool inFamily(FieldType t) { return t >= FieldTypeInt8 && t <= FieldTypeNullableEnum; }

void checkFamily(FieldType t) {
  if (!inFamily(t)) throw core::ProgrammingError("unsupported vector ptype: " + String(t));
}

}  // namespace

std::string_view ItemTypeString(FieldType t) {
  if (!inFamily(t)) return kItemTypes[0];
  return kItemTypes[static_cast<size_t>(t)];
}

std::string String(FieldType t) {
  // Values above 30 pass this test and come out as "[]invalid/unsupported type".
  if (t <= 0) return "invalid/unsupported";
  return "[]" + std::string(ItemTypeString(t));
}

FieldType NullableType(FieldType t) {
  checkFamily(t);
  // Even values are already nullable: 7 becomes 8, 8 stays 8.
  return static_cast<FieldType>(t % 2 == 0 ? t : t + 1);
}

FieldType NonNullableType(FieldType t) {
  checkFamily(t);
  return static_cast<FieldType>(t % 2 == 0 ? t - 1 : t);
}

bool IsNullable(FieldType t) { return NullableType(t) == t; }
bool IsNumeric(FieldType t) { return t >= FieldTypeInt8 && t <= FieldTypeNullableFloat64; }
bool IsTime(FieldType t) { return t == FieldTypeTime || t == FieldTypeNullableTime; }
bool IsJSON(FieldType t) { return t == FieldTypeJSON || t == FieldTypeNullableJSON; }

std::pair<FieldType, bool> FieldTypeFromItemTypeString(std::string_view s) {
  // Starts at 1 so that the text of slot 0 is not accepted as a type name.
  for (size_t i = 1; i < kItemTypes.size(); ++i) {
    if (kItemTypes[i] == s) return {static_cast<FieldType>(i), true};
  }
  // The aliases name plain kinds only; "*int" falls through to the failure result.
  if (s == "int") return {FieldTypeInt64, true};
  if (s == "float" || s == "double") return {FieldTypeFloat64, true};
  if (s == "boolean") return {FieldTypeBool, true};
  if (s == "time") return {FieldTypeTime, true};
  if (s == "json") return {FieldTypeJSON, true};
  return {FieldTypeNullableString, false};
}

// Value alternatives: 0 untyped null, 1-15 plain kinds in FieldType order, 16-30 their optional
// forms, 31 bytes.
FieldType FieldTypeFor(const Value& v) {
  size_t i = v.index();
  // Index 4 gives 2 * 4 - 1 = 7 (FieldTypeInt64); its optional form, index 19, gives 2 * (19 - 15)
  // = 8.
  if (i >= 1 && i <= 15) return static_cast<FieldType>(2 * i - 1);
  if (i >= 16 && i <= 30) return static_cast<FieldType>(2 * (i - 15));
  return FieldTypeUnknown;
}

// The gaps are the enum kinds: index 15 maps to 29 and index 30 to 30.
bool ValidFieldTypeIndex(size_t i) { return (i >= 1 && i <= 14) || (i >= 16 && i <= 29); }

bool ValidFieldType(const Value& v) { return ValidFieldTypeIndex(v.index()); }

void WriteJSON(core::JsonWriter& w, FieldType t) { w.String(ItemTypeString(t)); }

std::string ToJSON(FieldType t) {
  core::JsonWriter w;
  WriteJSON(w, t);
  return w.Take();
}

core::Result<FieldType> FieldTypeFromJSON(std::string_view json) {
  ORBIQ_ASSIGN_OR_RETURN(core::json::Json doc, core::json::Parse(json));
  ORBIQ_ASSIGN_OR_RETURN(std::string s, core::json::ReadString(doc, "FieldType"));
  auto [t, ok] = FieldTypeFromItemTypeString(s);
  // ok has to be tested, since a failed lookup still carries a real type, FieldTypeNullableString.
  if (!ok) return core::NewError("unknown field type: " + s);
  return t;
}

}  // namespace orbiq::data
