// Scan kinds: the value kind a database layer reports for a result column, i.e. the kind of
// destination a cell is scanned into. The ODBC layer reports only `Any` (a destination that takes
// whatever the driver produces); the other kinds exist for converters and for fake drivers.
#pragma once

#include <cstdint>
#include <string_view>

namespace orbiq::sqldb {

enum class ScanKind : uint8_t {
  Any,
  // The element kinds, in field-type order.
  Int8,
  Int16,
  Int32,
  Int64,
  Uint8,
  Uint16,
  Uint32,
  Uint64,
  Float32,
  Float64,
  String,
  Bool,
  Time,
  RawJson,
  Enum,
  // A reference to each element kind.
  RefInt8,
  RefInt16,
  RefInt32,
  RefInt64,
  RefUint8,
  RefUint16,
  RefUint32,
  RefUint64,
  RefFloat32,
  RefFloat64,
  RefString,
  RefBool,
  RefTime,
  RefRawJson,
  RefEnum,
  // Nullable holders: a value plus a validity flag.
  NullString,
  NullFloat64,
  NullInt64,
  NullInt32,
  NullInt16,
  NullByte,
  NullBool,
  NullTime,
  // Other kinds a layer may report.
  Bytes,
  PlatformInt,
  PlatformUint,
};

// The kind's conventional name ("interface {}", "int64", "*int64", "sql.NullString", "[]uint8",
// "int", "uint", ...), used in converter names and conversion errors.
std::string_view ScanKindName(ScanKind kind);

// Whether the kind is one of the eight nullable holders.
bool IsNullHolder(ScanKind kind);
// Whether the kind is a reference to an element kind.
bool IsReference(ScanKind kind);
// The element kind a reference refers to (the kind itself when it is not a reference).
ScanKind Referenced(ScanKind kind);

}  // namespace orbiq::sqldb
