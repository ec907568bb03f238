// Column converters: for one result column, the kind its cells are scanned into, the FieldType
// of the field that receives them and the conversion of each scanned value. Also the built-in
// typed converters, the fallback converter for unmatched columns and the four conversions of the
// dynamic path. Converters are plain values; the built-in ones are immutable constants that any
// number of threads may read without locking.
//
// Scan destinations are data::Value slots whose alternative is the expected kind: a plain kind
// holds its zero value, a reference to a kind is the std::optional of that kind (absent for
// SQL NULL), and the nullable holders are std::optionals too:
//   NullString -> optional<string>   NullFloat64 -> optional<double>  NullInt64 -> optional<int64>
//   NullInt32  -> optional<int32>    NullInt16   -> optional<int16>   NullByte  -> optional<uint8>
//   NullBool   -> optional<bool>     NullTime    -> optional<Time>
// The any kind is the untyped null (the layer stores whatever it produced), a byte string is
// data::Bytes, the platform integers are int64 / uint64.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "data/field_type.h"
#include "data/value.h"
#include "sqldb/column_type.h"
#include "sqldb/scan_kind.h"

namespace re2 {
class RE2;
}

namespace orbiq::sqlutil {

using sqldb::ScanKind;

// Scanned value -> element of the field (or an error).
using ValueConverterFunc = std::function<core::Result<data::Value>(const data::Value&)>;
// Same, with the description of the column the converter was matched to.
using ColumnConverterFunc =
    std::function<core::Result<data::Value>(const data::Value&, const sqldb::ColumnType&)>;

struct FrameConverter {
  data::FieldType FieldType = data::FieldTypeUnknown;
  ValueConverterFunc ConverterFunc;
  // When set, used instead of ConverterFunc.
  ColumnConverterFunc ConvertWithColumn;
};

struct Converter {
  std::string Name;  // descriptive only
  // The kind the column is scanned into; absent: the column's own scan kind.
  std::optional<ScanKind> InputScanType;
  std::string InputTypeName;  // a database type name matched exactly
  // Searched (unanchored) in database type names; null: absent.
  std::shared_ptr<const re2::RE2> InputTypeRegex;
  std::string InputColumnName;  // a column name matched exactly, when not empty
  sqlutil::FrameConverter FrameConverter;
  // The description of the column this converter was matched to (filled by MakeScanRow), handed
  // to FrameConverter.ConvertWithColumn.
  sqldb::ColumnType column;
  // When any converter handed to FrameFromRows has it set, the result takes the dynamic path.
  bool Dynamic = false;
};

// The smaller record of the dynamic path.
struct FieldConverter {
  data::FieldType OutputFieldType = data::FieldTypeUnknown;
  ValueConverterFunc Converter;
};

// The built-in typed converters. Each takes the holder its InputScanType names and yields the
// optional of its field's kind; any other input throws core::ProgrammingError.
extern const Converter NullStringConverter;
extern const Converter NullDecimalConverter;
extern const Converter NullInt64Converter;
extern const Converter NullInt32Converter;
extern const Converter NullInt16Converter;
extern const Converter NullTimeConverter;
extern const Converter NullBoolConverter;
extern const Converter NullByteConverter;

// Scan kind -> built-in converter: the six plain kinds float64, int64, int32, string, time and
// bool, and the eight nullable holders. Built on first use, read-only afterwards.
const std::map<ScanKind, Converter>& NullConverters();

// The dynamic conversions; each produces a nullable field and fails only with
// "expected <what> input but got type <kind> for value \"<value>\"".
extern const FieldConverter IntOrFloatToNullableFloat64;
extern const FieldConverter TimeToNullableTime;
extern const FieldConverter AnyToNullableString;
extern const FieldConverter Uint8ArrayToNullableString;

// The converter for a column that no given converter matched (name: the column's name;
// nullable: its nullability, true when not reported; scanKind: its scan kind).
// A nullable holder always gets its NullConverters entry, whatever the reported nullability:
// a holder carries its own validity, and the plain rules would give a FieldTypeUnknown field,
// which cannot exist.
Converter NewDefaultConverter(std::string_view name, bool nullable, ScanKind scanKind);

// Returns the scanned value itself (a reference destination holds the referenced value already);
// never fails.
ValueConverterFunc DefaultConverterFunc(ScanKind scanKind);

// A fresh scan destination for the kind (see the top of this file).
data::Value NewScanDestination(ScanKind kind);

// The field type that a value of the kind gives: the plain member for a plain kind, the nullable
// member for a reference, FieldTypeUnknown for holders and kinds that back no field.
data::FieldType FieldTypeForScanKind(ScanKind kind);

namespace detail {
// Which built-in dynamic conversion a FieldConverter is (its function and field type both
// unchanged), so the row conversion can append straight into typed columns.
enum class BuiltinDynamic { None, IntOrFloat, Time, AnyString, Bytes };
BuiltinDynamic BuiltinDynamicOf(const FieldConverter& c);
}  // namespace detail

}  // namespace orbiq::sqlutil
