/*
 * Decides how a scanned database value becomes a frame field value. For a column,
 * NewDefaultConverter picks the scan kind, field type and conversion function; NewScanDestination
 * makes the empty value the driver fills, and the function then turns that value into the field's
 * one. These parts must agree on the C++ type held in the Value, because the typed conversions
 * look for exactly one alternative and throw on another. A second group of functions inspects the
 * value's type at run time instead and returns an error for types it can't take.
 */
#include "sqlutil/converter.h"

#include <fmt/format.h>

#include <type_traits>
#include <utility>

#include "core/error.h"
#include "data/value_format.h"
#include "data/vector.h"

namespace orbiq::sqlutil {

namespace {

using data::Value;

// The plain element kind a scan kind stands for, or a reference's referenced kind.
template <class F>
decltype(auto) VisitElementKind(ScanKind kind, F&& f) {
  // The C++ type is handed over as a tag, so one generic callable is compiled for each kind. Since
  // the return type is deduced, every branch has to return the same type, which is why callers
  // spell theirs out. Kinds without an element type arrive as void and need their own branch in
  // the callable.
  switch (sqldb::Referenced(kind)) {
    case ScanKind::Int8:
      return f(std::type_identity<int8_t>{});
    case ScanKind::Int16:
      return f(std::type_identity<int16_t>{});
    case ScanKind::Int32:
      return f(std::type_identity<int32_t>{});
    case ScanKind::Int64:
      return f(std::type_identity<int64_t>{});
    case ScanKind::Uint8:
      return f(std::type_identity<uint8_t>{});
    case ScanKind::Uint16:
      return f(std::type_identity<uint16_t>{});
    case ScanKind::Uint32:
      return f(std::type_identity<uint32_t>{});
    case ScanKind::Uint64:
      return f(std::type_identity<uint64_t>{});
    case ScanKind::Float32:
      return f(std::type_identity<float>{});
    case ScanKind::Float64:
      return f(std::type_identity<double>{});
    case ScanKind::String:
      return f(std::type_identity<std::string>{});
    case ScanKind::Bool:
      return f(std::type_identity<bool>{});
    case ScanKind::Time:
      return f(std::type_identity<data::Time>{});
    case ScanKind::RawJson:
      return f(std::type_identity<data::RawJson>{});
    case ScanKind::Enum:
      return f(std::type_identity<data::EnumItemIndex>{});
    default:
      return f(std::type_identity<void>{});
  }
}

// The range test relies on the order of the enumerators: those from Int8 to Enum must be the ones
// VisitElementKind has a case for. A kind inserted between them without a case would pass here and
// still be visited as void.
bool IsElementKind(ScanKind kind) {
  ScanKind k = sqldb::Referenced(kind);
  return k >= ScanKind::Int8 && k <= ScanKind::Enum;
}

// Thrown, not returned, because a wrong alternative means that the scan destination and the
// converter were paired wrongly; no column data can be blamed for it. Unsuitable data goes through
// ConversionError.
[[noreturn]] void ThrowHolderMismatch(std::string_view converter, const Value& v) {
  throw core::ProgrammingError(
      fmt::format("{}: unexpected scanned value of type {}", converter, data::KindName(v)));
}

// A typed converter's conversion: the holder passes through as the field's optional.
template <class T>
ValueConverterFunc HolderPassThrough(std::string_view name) {
  // The closure keeps only a view of the name, so the text must outlive the converter; the callers
  // here pass string literals. An empty optional passes as a null, while a plain T, such as an
  // int64_t 7 where optional<int64_t> is expected, throws.
  return [name](const Value& v) -> core::Result<Value> {
    const auto* h = std::get_if<std::optional<T>>(&v);
    if (h == nullptr) ThrowHolderMismatch(name, v);
    return Value(*h);
  };
}

// One byte as the character with that code point, UTF-8 encoded.
std::string ByteAsCharacter(uint8_t b) {
  std::string s;
  if (b < 0x80) {
    s.push_back(static_cast<char>(b));
  } else {
    // Two bytes are enough for 0x80 to 0xFF. For 0xE9 the top two bits give 0xC0 | 3 = 0xC3 and
    // the low six give 0x80 | 0x29 = 0xA9.
    s.push_back(static_cast<char>(0xC0 | (b >> 6)));
    s.push_back(static_cast<char>(0x80 | (b & 0x3F)));
  }
  return s;
}

// The scan kind and func have to fit together: func receives the alternative that
// NewScanDestination creates for scanKind.
Converter MakeTyped(std::string name, std::string typeName, ScanKind scanKind,
                    data::FieldType fieldType, ValueConverterFunc func) {
  Converter c;
  c.Name = std::move(name);
  c.InputScanType = scanKind;
  c.InputTypeName = std::move(typeName);
  c.FrameConverter.FieldType = fieldType;
  c.FrameConverter.ConverterFunc = std::move(func);
  return c;
}

core::Error ConversionError(std::string_view expected, const Value& v) {
  return core::NewError(fmt::format("expected {} input but got type {} for value \"{}\"", expected,
                                    data::KindName(v), data::ValueToString(v)));
}

core::Result<Value> IntOrFloatFunc(const Value& v) {
  return std::visit(
      [&](const auto& x) -> core::Result<Value> {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, data::Null>) {
          // A null becomes an empty optional, so the result has the same alternative as a number.
          return Value(std::optional<double>());
        } else if constexpr (std::is_arithmetic_v<X> && !std::is_same_v<X, bool>) {
          // bool is excluded by name because it counts as arithmetic in C++ and would otherwise
          // turn into 0 or 1. Integers beyond 2^53 are rounded to a double: 9007199254740993
          // becomes 9007199254740992.
          return Value(std::optional<double>(static_cast<double>(x)));
        } else {
          return ConversionError("int or float", v);
        }
      },
      v);
}

core::Result<Value> TimeFunc(const Value& v) {
  // A null stays data::Null here, whereas the other three run-time functions answer it with an
  // empty optional.
  if (std::holds_alternative<data::Null>(v)) return Value(data::Null{});
  if (const auto* t = std::get_if<data::Time>(&v)) return Value(std::optional<data::Time>(*t));
  // Inference also routes a reference to a time point here.
  if (const auto* t = std::get_if<std::optional<data::Time>>(&v)) return Value(*t);
  return ConversionError("time", v);
}

// Has no error path: a string is taken unchanged and other non-null values go through
// ValueToString.
core::Result<Value> AnyFunc(const Value& v) {
  if (std::holds_alternative<data::Null>(v)) return Value(std::optional<std::string>());
  if (const auto* s = std::get_if<std::string>(&v)) return Value(std::optional<std::string>(*s));
  return Value(std::optional<std::string>(data::ValueToString(v)));
}

core::Result<Value> BytesFunc(const Value& v) {
  if (std::holds_alternative<data::Null>(v)) return Value(std::optional<std::string>());
  // Only the Bytes alternative is accepted, and its content is copied without an encoding check. A
  // value held as std::string ends in the error below.
  if (const auto* b = std::get_if<data::Bytes>(&v)) {
    return Value(std::optional<std::string>(b->data));
  }
  return ConversionError("string", v);
}

}  // namespace

// In each of these converters the template argument must be the type inside the optional that
// NewScanDestination returns for the Null kind named beside it. Changing one without the other
// makes the conversion throw on the first row.
const Converter NullStringConverter =
    MakeTyped("nullable string converter", "STRING", ScanKind::NullString,
              data::FieldTypeNullableString, HolderPassThrough<std::string>("NullStringConverter"));
const Converter NullDecimalConverter =
    MakeTyped("NULLABLE decimal converter", "DOUBLE", ScanKind::NullFloat64,
              data::FieldTypeNullableFloat64, HolderPassThrough<double>("NullDecimalConverter"));
const Converter NullInt64Converter =
    MakeTyped("NULLABLE int64 converter", "INTEGER", ScanKind::NullInt64,
              data::FieldTypeNullableInt64, HolderPassThrough<int64_t>("NullInt64Converter"));
const Converter NullInt32Converter =
    MakeTyped("NULLABLE int32 converter", "INTEGER", ScanKind::NullInt32,
              data::FieldTypeNullableInt32, HolderPassThrough<int32_t>("NullInt32Converter"));
const Converter NullInt16Converter =
    MakeTyped("NULLABLE int16 converter", "INTEGER", ScanKind::NullInt16,
              data::FieldTypeNullableInt16, HolderPassThrough<int16_t>("NullInt16Converter"));
const Converter NullTimeConverter =
    MakeTyped("NULLABLE time.Time converter", "TIMESTAMP", ScanKind::NullTime,
              data::FieldTypeNullableTime, HolderPassThrough<data::Time>("NullTimeConverter"));
const Converter NullBoolConverter =
    MakeTyped("nullable bool converter", "BOOLEAN", ScanKind::NullBool, data::FieldTypeNullableBool,
              HolderPassThrough<bool>("NullBoolConverter"));
const Converter NullByteConverter =
    MakeTyped("nullable byte converter", "BYTE", ScanKind::NullByte, data::FieldTypeNullableString,
              [](const Value& v) -> core::Result<Value> {
                const auto* h = std::get_if<std::optional<uint8_t>>(&v);
                if (h == nullptr) ThrowHolderMismatch("NullByteConverter", v);
                // The field is text, not a number: a byte 65 becomes "A", and a null stays null.
                if (!h->has_value()) return Value(std::optional<std::string>());
                return Value(std::optional<std::string>(ByteAsCharacter(**h)));
              });

const std::map<ScanKind, Converter>& NullConverters() {
  // Six plain kinds and eight holder kinds share the converters. The table copies them on its
  // first call, so that call must not come from another source file's static initialisation, which
  // may run before the constants above are built.
  static const std::map<ScanKind, Converter> table = {
      {ScanKind::Float64, NullDecimalConverter},     {ScanKind::Int64, NullInt64Converter},
      {ScanKind::Int32, NullInt32Converter},         {ScanKind::String, NullStringConverter},
      {ScanKind::Time, NullTimeConverter},           {ScanKind::Bool, NullBoolConverter},
      {ScanKind::NullFloat64, NullDecimalConverter}, {ScanKind::NullTime, NullTimeConverter},
      {ScanKind::NullBool, NullBoolConverter},       {ScanKind::NullInt64, NullInt64Converter},
      {ScanKind::NullInt32, NullInt32Converter},     {ScanKind::NullInt16, NullInt16Converter},
      {ScanKind::NullByte, NullByteConverter},       {ScanKind::NullString, NullStringConverter},
  };
  return table;
}

// These four hold plain function pointers, which BuiltinDynamicOf recognises by address. Wrapping
// one in a lambda would keep its results but make it unrecognised there.
const FieldConverter IntOrFloatToNullableFloat64{data::FieldTypeNullableFloat64, IntOrFloatFunc};
const FieldConverter TimeToNullableTime{data::FieldTypeNullableTime, TimeFunc};
const FieldConverter AnyToNullableString{data::FieldTypeNullableString, AnyFunc};
const FieldConverter Uint8ArrayToNullableString{data::FieldTypeNullableString, BytesFunc};

data::FieldType FieldTypeForScanKind(ScanKind kind) {
  return VisitElementKind(kind, [kind](auto id) -> data::FieldType {
    using T = typename decltype(id)::type;
    if constexpr (std::is_void_v<T>) {
      return data::FieldTypeUnknown;
    } else {
      data::FieldType plain = data::kFieldTypeOf<T>;
      // A reference can be null, so its field is the nullable form: a reference to Int64 gives a
      // nullable int64 field, plain Int64 a non-nullable one.
      return sqldb::IsReference(kind) ? data::NullableType(plain) : plain;
    }
  });
}

// The alternative chosen here fixes the type the converter later finds. Holder kinds start as
// empty optionals, and kinds with no type of their own start as Null.
data::Value NewScanDestination(ScanKind kind) {
  switch (kind) {
    case ScanKind::NullString:
      return Value(std::optional<std::string>());
    case ScanKind::NullFloat64:
      return Value(std::optional<double>());
    case ScanKind::NullInt64:
      return Value(std::optional<int64_t>());
    case ScanKind::NullInt32:
      return Value(std::optional<int32_t>());
    case ScanKind::NullInt16:
      return Value(std::optional<int16_t>());
    case ScanKind::NullByte:
      return Value(std::optional<uint8_t>());
    case ScanKind::NullBool:
      return Value(std::optional<bool>());
    case ScanKind::NullTime:
      return Value(std::optional<data::Time>());
    case ScanKind::Bytes:
      return Value(data::Bytes{});
    case ScanKind::PlatformInt:
      return Value(int64_t{0});
    case ScanKind::PlatformUint:
      return Value(uint64_t{0});
    case ScanKind::Any:
      return Value(data::Null{});
    default:
      break;
  }
  return VisitElementKind(kind, [kind](auto id) -> Value {
    using T = typename decltype(id)::type;
    if constexpr (std::is_void_v<T>) {
      return Value(data::Null{});
    } else if (sqldb::IsReference(kind)) {
      // Unlike the holders above, a reference starts as an optional that already contains a
      // default T.
      return Value(std::optional<T>(T{}));
    } else {
      return Value(T{});
    }
  });
}

// The value can pass unchanged because NewScanDestination and FieldTypeForScanKind derive their
// types from the same kind.
ValueConverterFunc DefaultConverterFunc(ScanKind) {
  return [](const Value& v) -> core::Result<Value> { return v; };
}

Converter NewDefaultConverter(std::string_view name, bool nullable, ScanKind scanKind) {
  // Kinds that back no field (the enum kinds included) are read as text.
  if ((!sqldb::IsNullHolder(scanKind) && !IsElementKind(scanKind)) ||
      sqldb::Referenced(scanKind) == ScanKind::Enum) {
    // Scanning into a NullString holder lets nulls through whatever the nullable argument says.
    return MakeTyped(fmt::format("[{}] String converter", sqldb::ScanKindName(scanKind)),
                     std::string(name), ScanKind::NullString, data::FieldTypeNullableString,
                     HolderPassThrough<std::string>("String converter"));
  }
  const auto& table = NullConverters();
  auto entry = table.find(scanKind);
  // A plain kind uses the table only for a nullable column: Int64 with nullable true is scanned as
  // NullInt64, with false as Int64 by the default converter below. A table entry is returned as it
  // stands, with its own names and not the caller's.
  if (entry != table.end() && (nullable || sqldb::IsNullHolder(scanKind))) return entry->second;
  return MakeTyped(fmt::format("Default converter for {}", name), std::string(name), scanKind,
                   FieldTypeForScanKind(scanKind), DefaultConverterFunc(scanKind));
}

}  // namespace orbiq::sqlutil

namespace orbiq::sqlutil::detail {

BuiltinDynamic BuiltinDynamicOf(const FieldConverter& c) {
  using Fn = core::Result<data::Value> (*)(const data::Value&);
  // target matches the exact stored type, so Fn must spell the signature of the four functions. It
  // yields null for a lambda or an empty function, and the answer is then None.
  const Fn* fn = c.Converter.target<Fn>();
  if (fn == nullptr) return BuiltinDynamic::None;
  // Both the address and the output type must match. A built-in function paired with another field
  // type counts as custom, since the result kind alone would no longer describe it.
  if (*fn == &IntOrFloatFunc && c.OutputFieldType == data::FieldTypeNullableFloat64) {
    return BuiltinDynamic::IntOrFloat;
  }
  if (*fn == &TimeFunc && c.OutputFieldType == data::FieldTypeNullableTime) {
    return BuiltinDynamic::Time;
  }
  if (*fn == &AnyFunc && c.OutputFieldType == data::FieldTypeNullableString) {
    return BuiltinDynamic::AnyString;
  }
  if (*fn == &BytesFunc && c.OutputFieldType == data::FieldTypeNullableString) {
    return BuiltinDynamic::Bytes;
  }
  return BuiltinDynamic::None;
}

}  // namespace orbiq::sqlutil::detail
