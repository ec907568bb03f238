/*
 * Checks the converters that turn scanned database values into field values. One group covers the
 * choice made by NewDefaultConverter and the NullConverters table behind it, another runs the
 * built-in converters on present and absent holders, and a third runs the dynamic conversions,
 * which take values whose type is known only at run time. A scan kind decides which holder a
 * column is read into, the converter function takes that holder, and the field type must fit what
 * the function returns. The last test checks the starting value of the holders themselves.
 */
#include "sqlutil/converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "core/error.h"

namespace orbiq::sqlutil {
namespace {

using data::Value;

// The same kind can lead to different converters. Int64 for column "n" gives the shared table
// entry with type name INTEGER when nullable, but when not nullable a new converter that has the
// column name both in its name and as its type name. Int16 has no table entry, so it stays a plain
// int16 field even for a nullable column.
TEST(NewDefaultConverter, ChoosesByKindAndNullability) {
  struct Case {
    std::string column;
    bool nullable;
    ScanKind kind;
    std::string wantName;
    std::string wantTypeName;
    ScanKind wantScan;
    data::FieldType wantField;
  };
  // wantScan can differ from kind. Nullable Int64 is scanned into NullInt64, and the kinds read as
  // text are scanned into NullString even when the column isn't nullable, so a NULL can still be
  // held. The bracketed part of a text converter's name is the type name of the original kind,
  // which is why "[]uint8" shows up as "[[]uint8]".
  const std::vector<Case> cases = {
      // A table entry is returned unchanged for a nullable column.
      {"n", true, ScanKind::Int64, "NULLABLE int64 converter", "INTEGER", ScanKind::NullInt64,
       data::FieldTypeNullableInt64},
      {"s", true, ScanKind::String, "nullable string converter", "STRING", ScanKind::NullString,
       data::FieldTypeNullableString},
      {"f", true, ScanKind::NullFloat64, "NULLABLE decimal converter", "DOUBLE",
       ScanKind::NullFloat64, data::FieldTypeNullableFloat64},
      // Not nullable: the plain kind's own field.
      {"n", false, ScanKind::Int64, "Default converter for n", "n", ScanKind::Int64,
       data::FieldTypeInt64},
      // No entry for plain int16 or float32, nullable or not.
      {"n", true, ScanKind::Int16, "Default converter for n", "n", ScanKind::Int16,
       data::FieldTypeInt16},
      {"x", true, ScanKind::Float32, "Default converter for x", "x", ScanKind::Float32,
       data::FieldTypeFloat32},
      // A reference gives the nullable member.
      {"r", false, ScanKind::RefFloat64, "Default converter for r", "r", ScanKind::RefFloat64,
       data::FieldTypeNullableFloat64},
      {"j", true, ScanKind::RefRawJson, "Default converter for j", "j", ScanKind::RefRawJson,
       data::FieldTypeNullableJSON},
      // Kinds that back no field are read as text.
      {"b", false, ScanKind::Bytes, "[[]uint8] String converter", "b", ScanKind::NullString,
       data::FieldTypeNullableString},
      {"a", true, ScanKind::Any, "[interface {}] String converter", "a", ScanKind::NullString,
       data::FieldTypeNullableString},
      {"p", true, ScanKind::PlatformInt, "[int] String converter", "p", ScanKind::NullString,
       data::FieldTypeNullableString},
      {"e", false, ScanKind::Enum, "[data.EnumItemIndex] String converter", "e",
       ScanKind::NullString, data::FieldTypeNullableString},
      {"e", true, ScanKind::RefEnum, "[*data.EnumItemIndex] String converter", "e",
       ScanKind::NullString, data::FieldTypeNullableString},
      // A holder reported as not nullable still gets its table entry (no FieldTypeUnknown).
      {"h", false, ScanKind::NullInt32, "NULLABLE int32 converter", "INTEGER", ScanKind::NullInt32,
       data::FieldTypeNullableInt32},
      {"h", false, ScanKind::NullByte, "nullable byte converter", "BYTE", ScanKind::NullByte,
       data::FieldTypeNullableString},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column + " " + std::string(sqldb::ScanKindName(c.kind)) +
                 (c.nullable ? " nullable" : " not nullable"));
    Converter got = NewDefaultConverter(c.column, c.nullable, c.kind);
    EXPECT_EQ(got.Name, c.wantName);
    EXPECT_EQ(got.InputTypeName, c.wantTypeName);
    EXPECT_EQ(got.InputScanType, c.wantScan);
    EXPECT_EQ(got.FrameConverter.FieldType, c.wantField);
    // The column name appears in Name and InputTypeName at most. The fields for matching by column
    // name or by pattern stay unset, for table entries and for new converters alike.
    EXPECT_TRUE(got.InputColumnName.empty());
    EXPECT_EQ(got.InputTypeRegex, nullptr);
    EXPECT_FALSE(got.Dynamic);
    ASSERT_TRUE(got.FrameConverter.ConverterFunc);
  }
}

TEST(NewDefaultConverter, TextConverterReadsTheHolder) {
  // The input below is an optional string and not Bytes, because this converter changes the scan
  // kind to NullString. An absent string must come back absent, not as an empty text.
  Converter c = NewDefaultConverter("b", false, ScanKind::Bytes);
  EXPECT_EQ(*c.FrameConverter.ConverterFunc(Value(std::optional<std::string>("hi"))),
            Value(std::optional<std::string>("hi")));
  EXPECT_EQ(*c.FrameConverter.ConverterFunc(Value(std::optional<std::string>())),
            Value(std::optional<std::string>()));
}

TEST(DefaultConverterFunc, ReturnsTheScannedValue) {
  // The function is made for Int16 each time, yet a double, an absent double and a string also
  // pass through unchanged, so the kind given doesn't restrict the values accepted.
  for (const Value& v : {Value(int16_t{7}), Value(std::optional<double>(2.5)),
                         Value(std::optional<double>()), Value(std::string("x"))}) {
    auto got = DefaultConverterFunc(ScanKind::Int16)(v);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, v);
  }
}

TEST(BuiltinConverters, NamesKindsAndConversions) {
  // The nanosecond part, 123456789, has no trailing zeros, so rounding to micro- or milliseconds
  // would change the value and fail the comparison.
  const data::Time t = data::Time::FromUnixNanos(1'700'000'000'123'456'789);
  // Input and expected output are kept apart because they can differ in type: a byte holder with
  // 65 becomes the string "A". The other converters return the holder's value as it is.
  struct Case {
    const Converter* converter;
    std::string name;
    std::string typeName;
    ScanKind scan;
    data::FieldType field;
    Value valid;
    Value wantValid;
    Value invalid;
    Value wantInvalid;
  };
  const std::vector<Case> cases = {
      {&NullStringConverter, "nullable string converter", "STRING", ScanKind::NullString,
       data::FieldTypeNullableString, Value(std::optional<std::string>("a")),
       Value(std::optional<std::string>("a")), Value(std::optional<std::string>()),
       Value(std::optional<std::string>())},
      {&NullDecimalConverter, "NULLABLE decimal converter", "DOUBLE", ScanKind::NullFloat64,
       data::FieldTypeNullableFloat64, Value(std::optional<double>(1.5)),
       Value(std::optional<double>(1.5)), Value(std::optional<double>()),
       Value(std::optional<double>())},
      {&NullInt64Converter, "NULLABLE int64 converter", "INTEGER", ScanKind::NullInt64,
       data::FieldTypeNullableInt64, Value(std::optional<int64_t>(-9)),
       Value(std::optional<int64_t>(-9)), Value(std::optional<int64_t>()),
       Value(std::optional<int64_t>())},
      {&NullInt32Converter, "NULLABLE int32 converter", "INTEGER", ScanKind::NullInt32,
       data::FieldTypeNullableInt32, Value(std::optional<int32_t>(3)),
       Value(std::optional<int32_t>(3)), Value(std::optional<int32_t>()),
       Value(std::optional<int32_t>())},
      {&NullInt16Converter, "NULLABLE int16 converter", "INTEGER", ScanKind::NullInt16,
       data::FieldTypeNullableInt16, Value(std::optional<int16_t>(4)),
       Value(std::optional<int16_t>(4)), Value(std::optional<int16_t>()),
       Value(std::optional<int16_t>())},
      {&NullTimeConverter, "NULLABLE time.Time converter", "TIMESTAMP", ScanKind::NullTime,
       data::FieldTypeNullableTime, Value(std::optional<data::Time>(t)),
       Value(std::optional<data::Time>(t)), Value(std::optional<data::Time>()),
       Value(std::optional<data::Time>())},
      {&NullBoolConverter, "nullable bool converter", "BOOLEAN", ScanKind::NullBool,
       data::FieldTypeNullableBool, Value(std::optional<bool>(true)),
       Value(std::optional<bool>(true)), Value(std::optional<bool>()),
       Value(std::optional<bool>())},
      {&NullByteConverter, "nullable byte converter", "BYTE", ScanKind::NullByte,
       data::FieldTypeNullableString, Value(std::optional<uint8_t>(65)),
       Value(std::optional<std::string>("A")), Value(std::optional<uint8_t>()),
       Value(std::optional<std::string>())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Converter& conv = *c.converter;
    EXPECT_EQ(conv.Name, c.name);
    EXPECT_EQ(conv.InputTypeName, c.typeName);
    EXPECT_EQ(conv.InputScanType, c.scan);
    EXPECT_EQ(conv.FrameConverter.FieldType, c.field);
    EXPECT_TRUE(conv.InputColumnName.empty());
    EXPECT_EQ(conv.InputTypeRegex, nullptr);
    EXPECT_EQ(*conv.FrameConverter.ConverterFunc(c.valid), c.wantValid);
    // Absence has to survive in the type of the field. For a byte, an absent uint8_t turns into an
    // absent string, since the field holds nullable strings.
    EXPECT_EQ(*conv.FrameConverter.ConverterFunc(c.invalid), c.wantInvalid);
    // Anything but the holder is a programming error.
    EXPECT_THROW((void)conv.FrameConverter.ConverterFunc(Value(data::Null{})),
                 core::ProgrammingError);
  }
}

TEST(BuiltinConverters, ByteBecomesItsCodePointInUtf8) {
  auto conv = NullByteConverter.FrameConverter.ConverterFunc;
  // 0xE9 is taken as code point U+00E9, not as a raw byte. UTF-8 needs two bytes for it: the top
  // bits 00011 give C3 and the low six bits 101001 give A9.
  EXPECT_EQ(*conv(Value(std::optional<uint8_t>(0xE9))),
            Value(std::optional<std::string>("\xC3\xA9")));
  // Zero is a present value and gives a string of length one. The expected string is built from a
  // count and a character because a plain literal would end at the NUL and be empty.
  EXPECT_EQ(*conv(Value(std::optional<uint8_t>(0))),
            Value(std::optional<std::string>(std::string(1, '\0'))));
  // The largest byte still fits the two-byte form, so no input of this converter needs more than
  // two bytes.
  EXPECT_EQ(*conv(Value(std::optional<uint8_t>(0xFF))),
            Value(std::optional<std::string>("\xC3\xBF")));
}

TEST(NullConverters, HoldsExactlyTheFourteenEntries) {
  // Six plain kinds and eight Null holders. Int16 and the byte type appear just as holders, so a
  // plain Int16 column is not turned into a nullable one.
  const std::map<ScanKind, std::string> want = {
      {ScanKind::Float64, "NULLABLE decimal converter"},
      {ScanKind::Int64, "NULLABLE int64 converter"},
      {ScanKind::Int32, "NULLABLE int32 converter"},
      {ScanKind::String, "nullable string converter"},
      {ScanKind::Time, "NULLABLE time.Time converter"},
      {ScanKind::Bool, "nullable bool converter"},
      {ScanKind::NullFloat64, "NULLABLE decimal converter"},
      {ScanKind::NullTime, "NULLABLE time.Time converter"},
      {ScanKind::NullBool, "nullable bool converter"},
      {ScanKind::NullInt64, "NULLABLE int64 converter"},
      {ScanKind::NullInt32, "NULLABLE int32 converter"},
      {ScanKind::NullInt16, "NULLABLE int16 converter"},
      {ScanKind::NullByte, "nullable byte converter"},
      {ScanKind::NullString, "nullable string converter"},
  };
  const auto& table = NullConverters();
  // Equal sizes, together with finding each wanted kind below, rule out extra entries. Adding a
  // kind to the table therefore means adding it here as well.
  ASSERT_EQ(table.size(), want.size());
  for (const auto& [kind, name] : want) {
    SCOPED_TRACE(sqldb::ScanKindName(kind));
    auto it = table.find(kind);
    ASSERT_NE(it, table.end());
    EXPECT_EQ(it->second.Name, name);
  }
}

// wantError decides which half of the case counts: when it is set, want is ignored and left as
// Value{}.
struct DynamicCase {
  std::string label;
  const FieldConverter* conversion;
  Value input;
  Value want;  // when wantError is empty
  std::string wantError;
};

TEST(DynamicConversions, ConvertOrFailWithTheConversionError) {
  // One day after the Unix epoch, moved to another zone, so that the expected value carries a zone
  // as well as an instant.
  const data::Time zoned = data::Time::FromUnixNanos(86'400'000'000'000).In(3600);
  // Doubles hold 53 significant bits. 9007199254740993 is 2^53 + 1 and rounds to 2^53, and the
  // largest uint64, 2^64 - 1, rounds up to 2^64; both are accepted, not refused. An optional int64
  // is refused even when it holds 3, because these conversions take plain values or the untyped
  // null. The byte literals are split after \xFF because a following "a" is a hex digit and would
  // be read as part of the escape.
  const std::vector<DynamicCase> cases = {
      {"null to float", &IntOrFloatToNullableFloat64, Value(data::Null{}),
       Value(std::optional<double>()), ""},
      {"int8", &IntOrFloatToNullableFloat64, Value(int8_t{-5}), Value(std::optional<double>(-5)),
       ""},
      {"uint16", &IntOrFloatToNullableFloat64, Value(uint16_t{65535}),
       Value(std::optional<double>(65535)), ""},
      {"int64 beyond 2^53 rounds", &IntOrFloatToNullableFloat64, Value(int64_t{9007199254740993}),
       Value(std::optional<double>(9007199254740992.0)), ""},
      {"largest uint64 is 2^64", &IntOrFloatToNullableFloat64,
       Value(std::numeric_limits<uint64_t>::max()),
       Value(std::optional<double>(18446744073709551616.0)), ""},
      {"float32", &IntOrFloatToNullableFloat64, Value(0.5f), Value(std::optional<double>(0.5)), ""},
      {"text is no number", &IntOrFloatToNullableFloat64, Value(std::string("1")), Value{},
       "expected int or float input but got type string for value \"1\""},
      {"bool is no number", &IntOrFloatToNullableFloat64, Value(true), Value{},
       "expected int or float input but got type bool for value \"true\""},
      {"optional is no number", &IntOrFloatToNullableFloat64, Value(std::optional<int64_t>(3)),
       Value{}, "expected int or float input but got type *int64 for value \"3\""},
      {"null time stays the untyped null", &TimeToNullableTime, Value(data::Null{}),
       Value(data::Null{}), ""},
      {"time keeps instant and zone", &TimeToNullableTime, Value(zoned),
       Value(std::optional<data::Time>(zoned)), ""},
      {"int is no time", &TimeToNullableTime, Value(int64_t{5}), Value{},
       "expected time input but got type int64 for value \"5\""},
      {"null text", &AnyToNullableString, Value(data::Null{}), Value(std::optional<std::string>()),
       ""},
      {"text itself", &AnyToNullableString, Value(std::string("x y")),
       Value(std::optional<std::string>("x y")), ""},
      {"bool true", &AnyToNullableString, Value(true), Value(std::optional<std::string>("true")),
       ""},
      {"bool false", &AnyToNullableString, Value(false), Value(std::optional<std::string>("false")),
       ""},
      {"int in decimal", &AnyToNullableString, Value(int32_t{-42}),
       Value(std::optional<std::string>("-42")), ""},
      {"null bytes", &Uint8ArrayToNullableString, Value(data::Null{}),
       Value(std::optional<std::string>()), ""},
      {"empty bytes are present", &Uint8ArrayToNullableString, Value(data::Bytes{}),
       Value(std::optional<std::string>("")), ""},
      {"bytes unvalidated", &Uint8ArrayToNullableString,
       Value(data::Bytes{"\xFF"
                         "a"}),
       Value(std::optional<std::string>("\xFF"
                                        "a")),
       ""},
      {"text is no byte string", &Uint8ArrayToNullableString, Value(std::string("x")), Value{},
       "expected string input but got type string for value \"x\""},
  };
  // The ASSERT checks end the whole test, so after a wrong outcome the later cases don't run; the
  // trace label tells which one stopped it.
  for (const DynamicCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto got = c.conversion->Converter(c.input);
    if (!c.wantError.empty()) {
      ASSERT_FALSE(got.ok());
      // The full text is compared, including the type name and the printed value, so rewording a
      // conversion error breaks these cases.
      EXPECT_EQ(got.error().message(), c.wantError);
      // A failed conversion has no value, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
  EXPECT_EQ(IntOrFloatToNullableFloat64.OutputFieldType, data::FieldTypeNullableFloat64);
  // The declared field type is nullable time even though this conversion passes an untyped null
  // through. Code that stores its results has to accept that null next to optional times.
  EXPECT_EQ(TimeToNullableTime.OutputFieldType, data::FieldTypeNullableTime);
  EXPECT_EQ(AnyToNullableString.OutputFieldType, data::FieldTypeNullableString);
  EXPECT_EQ(Uint8ArrayToNullableString.OutputFieldType, data::FieldTypeNullableString);
}

TEST(NewScanDestination, HoldsTheExpectedKind) {
  EXPECT_EQ(NewScanDestination(ScanKind::Int16), Value(int16_t{0}));
  // A reference kind starts as a present zero, while the Null holders below start absent.
  EXPECT_EQ(NewScanDestination(ScanKind::RefInt64), Value(std::optional<int64_t>(0)));
  EXPECT_EQ(NewScanDestination(ScanKind::NullString), Value(std::optional<std::string>()));
  // The holder keeps the raw byte. It becomes text later, in NullByteConverter, so the destination
  // is not an optional string although the field is.
  EXPECT_EQ(NewScanDestination(ScanKind::NullByte), Value(std::optional<uint8_t>()));
  // Bytes start as an empty byte string, which differs from null: Uint8ArrayToNullableString turns
  // the first into a present empty text and the second into an absent one.
  EXPECT_EQ(NewScanDestination(ScanKind::Bytes), Value(data::Bytes{}));
  // Any has no type of its own before a scan, so it starts as the untyped null.
  EXPECT_EQ(NewScanDestination(ScanKind::Any), Value(data::Null{}));
}

}  // namespace
}  // namespace orbiq::sqlutil
