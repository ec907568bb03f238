/*
 * Gives scan kinds their printed names and classifies them by their position in the enum. The name
 * lookup is a plain switch, while the two predicates and the step from a reference to its element
 * compare or shift enumerator values, so they depend on the declaration order in the header. No
 * state is kept.
 */
#include "sqldb/scan_kind.h"

namespace orbiq::sqldb {

// The names are string literals, so the returned view stays valid for the whole run.
std::string_view ScanKindName(ScanKind kind) {
  switch (kind) {
    case ScanKind::Any:
      return "interface {}";
    case ScanKind::Int8:
      return "int8";
    case ScanKind::Int16:
      return "int16";
    case ScanKind::Int32:
      return "int32";
    case ScanKind::Int64:
      return "int64";
    case ScanKind::Uint8:
      return "uint8";
    case ScanKind::Uint16:
      return "uint16";
    case ScanKind::Uint32:
      return "uint32";
    case ScanKind::Uint64:
      return "uint64";
    case ScanKind::Float32:
      return "float32";
    case ScanKind::Float64:
      return "float64";
    case ScanKind::String:
      return "string";
    case ScanKind::Bool:
      return "bool";
    case ScanKind::Time:
      return "time.Time";
    case ScanKind::RawJson:
      return "json.RawMessage";
    case ScanKind::Enum:
      return "data.EnumItemIndex";
    case ScanKind::RefInt8:
      return "*int8";
    case ScanKind::RefInt16:
      return "*int16";
    case ScanKind::RefInt32:
      return "*int32";
    case ScanKind::RefInt64:
      return "*int64";
    case ScanKind::RefUint8:
      return "*uint8";
    case ScanKind::RefUint16:
      return "*uint16";
    case ScanKind::RefUint32:
      return "*uint32";
    case ScanKind::RefUint64:
      return "*uint64";
    case ScanKind::RefFloat32:
      return "*float32";
    case ScanKind::RefFloat64:
      return "*float64";
    case ScanKind::RefString:
      return "*string";
    case ScanKind::RefBool:
      return "*bool";
    case ScanKind::RefTime:
      return "*time.Time";
    case ScanKind::RefRawJson:
      return "*json.RawMessage";
    case ScanKind::RefEnum:
      return "*data.EnumItemIndex";
    case ScanKind::NullString:
      return "sql.NullString";
    case ScanKind::NullFloat64:
      return "sql.NullFloat64";
    case ScanKind::NullInt64:
      return "sql.NullInt64";
    case ScanKind::NullInt32:
      return "sql.NullInt32";
    case ScanKind::NullInt16:
      return "sql.NullInt16";
    case ScanKind::NullByte:
      return "sql.NullByte";
    case ScanKind::NullBool:
      return "sql.NullBool";
    case ScanKind::NullTime:
      return "sql.NullTime";
    case ScanKind::Bytes:
      return "[]uint8";
    case ScanKind::PlatformInt:
      return "int";
    case ScanKind::PlatformUint:
      return "uint";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "invalid";
}

// Holds while the holders stay contiguous from NullString to NullTime; a kind inserted between
// them would count as one.
bool IsNullHolder(ScanKind kind) {
  return kind >= ScanKind::NullString && kind <= ScanKind::NullTime;
}

bool IsReference(ScanKind kind) { return kind >= ScanKind::RefInt8 && kind <= ScanKind::RefEnum; }

ScanKind Referenced(ScanKind kind) {
  // Without this guard Int64 (4) would become 4 - 16 + 1 = -11, which is no kind.
  if (!IsReference(kind)) return kind;
  // Both groups list the same kinds in the same order, so the offset from RefInt8 is also the
  // offset from Int8: RefInt64 is 19, and 19 - 16 + 1 = 4, Int64.
  return static_cast<ScanKind>(static_cast<int>(kind) - static_cast<int>(ScanKind::RefInt8) +
                               static_cast<int>(ScanKind::Int8));
}

}  // namespace orbiq::sqldb
