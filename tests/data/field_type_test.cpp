/*
 * Pins down the field type enumeration: its numbering, its text and JSON spellings, and its links
 * to element values and new fields. The numbering carries meaning, since the predicates and the
 * nullable pairing are checked against plain arithmetic on the numbers 1 to 30. Text made from a
 * type must parse back to the same type, and the JSON form uses those same spellings. Values
 * outside the range make the pairing functions and field creation throw, whereas the string
 * functions return a placeholder and parsing reports failure.
 */
#include "data/field_type.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/error.h"
#include "data/field.h"
#include "data/value_format.h"

namespace orbiq::data {
namespace {

TEST(FieldTypeTest, StringsFollowTheTable) {
  struct Case {
    FieldType t;
    std::string_view item;
    std::string_view str;
  };
  // The list form is "[]" plus the item text. Unknown and negative values give a bare
  // "invalid/unsupported" instead, while 31, just past the last member, still gets the brackets
  // and the full item text.
  const Case cases[] = {
      {FieldTypeUnknown, "invalid/unsupported type", "invalid/unsupported"},
      {FieldTypeInt8, "int8", "[]int8"},
      {FieldTypeNullableUint32, "*uint32", "[]*uint32"},
      {FieldTypeNullableFloat64, "*float64", "[]*float64"},
      {FieldTypeNullableTime, "*time.Time", "[]*time.Time"},
      {FieldTypeJSON, "json.RawMessage", "[]json.RawMessage"},
      {FieldTypeNullableEnum, "*enum", "[]*enum"},
      {static_cast<FieldType>(31), "invalid/unsupported type", "[]invalid/unsupported type"},
      {static_cast<FieldType>(-3), "invalid/unsupported type", "invalid/unsupported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.t));
    EXPECT_EQ(ItemTypeString(c.t), c.item);
    EXPECT_EQ(String(c.t), c.str);
  }
}

TEST(FieldTypeTest, PairsAndPredicates) {
  for (int i = 1; i <= 30; ++i) {
    SCOPED_TRACE(i);
    auto t = static_cast<FieldType>(i);
    // Odd numbers are plain types and the next even number is the nullable partner: 5 and 6 both
    // map to 6 as nullable and to 5 as plain. Inserting a single member would shift every later
    // pair.
    int even = i % 2 == 0 ? i : i + 1;
    EXPECT_EQ(NullableType(t), even);
    EXPECT_EQ(NonNullableType(t), even - 1);
    EXPECT_EQ(IsNullable(t), i % 2 == 0);
    // Numeric types must stay together at the front, as the first twenty members.
    EXPECT_EQ(IsNumeric(t), i <= 20);
    EXPECT_EQ(IsTime(t), i == 25 || i == 26);
    EXPECT_EQ(IsJSON(t), i == 27 || i == 28);
    // The item-type string reads back to the same member.
    EXPECT_EQ(FieldTypeFromItemTypeString(ItemTypeString(t)), std::make_pair(t, true));
  }
  EXPECT_EQ(NullableType(FieldTypeUint32), FieldTypeNullableUint32);
  EXPECT_EQ(NonNullableType(FieldTypeNullableUint32), FieldTypeUint32);
}

TEST(FieldTypeTest, OutsideTheFamilyIsFatal) {
  for (FieldType t : {FieldTypeUnknown, static_cast<FieldType>(31)}) {
    // The message embeds the list form, so it differs between the two values.
    std::string want = "unsupported vector ptype: " + String(t);
    try {
      NullableType(t);
      FAIL() << "no throw";
    } catch (const core::ProgrammingError& e) {
      EXPECT_EQ(e.what(), want);
    }
    EXPECT_THROW(NonNullableType(t), core::ProgrammingError);
    EXPECT_THROW(IsNullable(t), core::ProgrammingError);
  }
  // The same failure with the text spelled out, so that it does not depend on String as the loop
  // above does.
  EXPECT_THAT([] { NullableType(FieldTypeUnknown); },
              testing::ThrowsMessage<core::ProgrammingError>(
                  testing::StrEq("unsupported vector ptype: invalid/unsupported")));
}

TEST(FieldTypeTest, FromItemTypeStringAliasesAndFailure) {
  struct Case {
    std::string_view text;
    FieldType t;
    bool ok;
  };
  // Aliases exist for plain names only, so "*double" fails although "double" works, and matching
  // is case-sensitive. A failure still returns a real member, the nullable string type, so callers
  // must look at the flag before using it.
  const Case cases[] = {
      {"int", FieldTypeInt64, true},
      {"float", FieldTypeFloat64, true},
      {"double", FieldTypeFloat64, true},
      {"boolean", FieldTypeBool, true},
      {"time", FieldTypeTime, true},
      {"json", FieldTypeJSON, true},
      {"*double", FieldTypeNullableString, false},
      {"", FieldTypeNullableString, false},
      {"Int8", FieldTypeNullableString, false},
      {"invalid/unsupported type", FieldTypeNullableString, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FieldTypeFromItemTypeString(c.text), std::make_pair(c.t, c.ok));
  }
}

TEST(FieldTypeTest, JSONForm) {
  EXPECT_EQ(ToJSON(FieldTypeFloat64), "\"float64\"");
  EXPECT_EQ(ToJSON(FieldTypeNullableFloat64), "\"*float64\"");
  EXPECT_EQ(*FieldTypeFromJSON("\"*time.Time\""), FieldTypeNullableTime);
  // Aliases are accepted on reading, but writing gives the canonical name: "double" comes back out
  // as "float64".
  EXPECT_EQ(*FieldTypeFromJSON("\"double\""), FieldTypeFloat64);
  auto bad = FieldTypeFromJSON("\"decimal\"");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "unknown field type: decimal");
  EXPECT_FALSE(FieldTypeFromJSON("7").ok());
}

TEST(FieldTypeTest, FieldTypeForAndValidFieldType) {
  struct Case {
    Value v;
    FieldType t;
    bool valid;
  };
  // The two functions disagree on enums: a type is found for them, yet they are not reported as
  // valid. Null and bytes have no field type at all. An empty optional still counts, because its
  // static type decides.
  const Case cases[] = {
      {Value(int8_t{1}), FieldTypeInt8, true},
      {Value(std::optional<int8_t>()), FieldTypeNullableInt8, true},
      {Value(uint64_t{1}), FieldTypeUint64, true},
      {Value(3.5), FieldTypeFloat64, true},
      {Value(std::optional<double>(1)), FieldTypeNullableFloat64, true},
      {Value(std::string("x")), FieldTypeString, true},
      {Value(true), FieldTypeBool, true},
      {Value(Time()), FieldTypeTime, true},
      {Value(std::optional<RawJson>()), FieldTypeNullableJSON, true},
      {Value(EnumItemIndex{2}), FieldTypeEnum, false},
      {Value(std::optional<EnumItemIndex>()), FieldTypeNullableEnum, false},
      {Value(Null{}), FieldTypeUnknown, false},
      {Value(Bytes{"ab"}), FieldTypeUnknown, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(KindName(c.v));
    EXPECT_EQ(FieldTypeFor(c.v), c.t);
    EXPECT_EQ(ValidFieldType(c.v), c.valid);
  }
}

TEST(FieldTypeTest, NewFieldFromFieldType) {
  auto e = NewFieldFromFieldType(FieldTypeEnum, 3);
  ASSERT_EQ(e->Len(), 3u);
  EXPECT_EQ(e->Name, "");
  EXPECT_FALSE(e->Labels.has_value());
  EXPECT_EQ(e->Config, nullptr);
  // A new field is filled to the requested length with zero values, which means item 0 for a plain
  // enum and null for nullable types.
  EXPECT_EQ(std::get<EnumItemIndex>(e->At(2)), EnumItemIndex{0});

  auto s = NewFieldFromFieldType(FieldTypeNullableString, 2);
  ASSERT_EQ(s->Len(), 2u);
  EXPECT_EQ(s->At(0), Value(std::optional<std::string>()));
  EXPECT_EQ(s->At(1), Value(std::optional<std::string>()));

  for (FieldType t : {FieldTypeUnknown, static_cast<FieldType>(31)}) {
    try {
      NewFieldFromFieldType(t, 1);
      FAIL() << "no throw";
    } catch (const core::ProgrammingError& err) {
      // Field creation has its own fixed message, without the offending type in it.
      EXPECT_STREQ(err.what(), "unsupported FieldType");
    }
  }
}

}  // namespace
}  // namespace orbiq::data
