/*
 * Checks how a field is built from a typed list, how its elements are read and appended, and how
 * they convert to floating point. Most tests create a field with NewField, then compare type,
 * length and elements through the Value variant, in which a plain and an optional element are
 * different alternatives. Misuse of types is expected to throw ProgrammingError, while a failed
 * conversion comes back as an error result. The conversion table runs each element through both
 * the plain and the nullable accessor.
 */
#include "data/field.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/error.h"

namespace orbiq::data {
namespace {

TEST(FieldTest, NewFieldCopiesTheList) {
  std::vector<std::optional<double>> values = {1.5, std::nullopt};
  auto f = NewField("v", Labels{{"a", "1"}}, values);
  // Changing the source after construction shows that the field owns its elements: row 0 must
  // still read 1.5.
  values[0] = 9;
  EXPECT_EQ(f->Type(), FieldTypeNullableFloat64);
  EXPECT_EQ(f->Name, "v");
  EXPECT_EQ(f->Labels->String(), "a=1");
  EXPECT_EQ(f->At(0), Value(std::optional<double>(1.5)));
  EXPECT_TRUE(f->Nullable());

  auto b = NewField<bool>("b", std::nullopt, {true, false});
  EXPECT_EQ(b->Type(), FieldTypeBool);
  EXPECT_EQ(b->At(0), Value(true));
}

TEST(FieldTest, NewFieldWithUnsupportedList) {
  try {
    // Where int64_t is long, long long is a distinct type despite its equal width and matches no
    // supported element type. The message names the list []int.
    NewField<long long>("n", std::nullopt, {1, 2});
    FAIL() << "no throw";
  } catch (const core::ProgrammingError& e) {
    EXPECT_STREQ(e.what(), "field 'n' specified with unsupported type []int");
  }
}

TEST(FieldTest, LenOfFieldWithoutVector) {
  Field f;
  EXPECT_EQ(f.Len(), 0u);
  EXPECT_EQ(f.Type(), FieldTypeUnknown);
}

TEST(FieldTest, TypedAccess) {
  auto f = NewFieldFromFieldType(FieldTypeNullableFloat64, 0);
  // A reference to the field's own vector, so the appends below show up in Len and At.
  auto& v = f->Typed<std::optional<double>>();
  v.AppendValue(2.5);
  v.AppendValue(std::nullopt);
  EXPECT_EQ(f->Len(), 2u);
  EXPECT_EQ(f->At(0), Value(std::optional<double>(2.5)));
  // The requested type must match exactly; a nullable column cannot be viewed as plain double.
  EXPECT_THROW(f->Typed<double>(), core::ProgrammingError);
}

// The two accessors differ on nulls: the nullable one gives an empty optional, while the plain one
// gives 0 for a null bool but NaN for a null float64 or text.
TEST(FieldTest, FloatAtAndNullableFloatAt) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::shared_ptr<Field> field;
    double floatAt;  // NaN compared as NaN
    std::optional<double> nullableAt;
    std::string error;  // for both
  };
  std::vector<Case> cases;
  cases.push_back({"int8", NewField<int8_t>("", std::nullopt, {-3}), -3, -3, ""});
  // A double cannot hold 2^64 - 1, so both the conversion and the literal round to 2^64 and
  // compare equal.
  cases.push_back({"uint64 max", NewField<uint64_t>("", std::nullopt, {UINT64_MAX}),
                   18446744073709551615.0, 18446744073709551615.0, ""});
  cases.push_back({"float32", NewField<float>("", std::nullopt, {0.5f}), 0.5, 0.5, ""});
  cases.push_back({"text", NewField<std::string>("", std::nullopt, {"2.5"}), 2.5, 2.5, ""});
  cases.push_back({"bad text",
                   NewField<std::string>("", std::nullopt, {"abc"}),
                   0,
                   {},
                   "strconv.ParseFloat: parsing \"abc\": invalid syntax"});
  cases.push_back({"bool", NewField<bool>("", std::nullopt, {true}), 1, 1, ""});
  // One second plus 1,900,000 ns is 1001.9 ms, and the fraction is dropped to give 1001.
  cases.push_back(
      {"time", NewField<Time>("", std::nullopt, {Time::FromUnix(1, 1900000)}), 1001, 1001, ""});
  cases.push_back({"time before epoch truncates toward zero",
                   NewField<Time>("", std::nullopt, {Time::FromUnixNanos(-1500000)}), -1, -1, ""});
  cases.push_back({"time far beyond the nanosecond range",
                   NewField<Time>("", std::nullopt, {Time::FromUTC(9999, 12, 31)}),
                   253402214400000.0, 253402214400000.0, ""});
  cases.push_back(
      {"null bool", NewField<std::optional<bool>>("", std::nullopt, {std::nullopt}), 0, {}, ""});
  cases.push_back({"null float64",
                   NewField<std::optional<double>>("", std::nullopt, {std::nullopt}),
                   kNaN,
                   {},
                   ""});
  cases.push_back({"null text",
                   NewField<std::optional<std::string>>("", std::nullopt, {std::nullopt}),
                   kNaN,
                   {},
                   ""});
  cases.push_back(
      {"present nullable int", NewField<std::optional<int32_t>>("", std::nullopt, {7}), 7, 7, ""});
  cases.push_back({"json",
                   NewField<RawJson>("", std::nullopt, {RawJson{"1"}}),
                   0,
                   {},
                   "unsupported field type []json.RawMessage"});
  // The element is null, yet the result is an error: the field type is rejected whatever the
  // element holds.
  cases.push_back({"nullable enum",
                   NewField<std::optional<EnumItemIndex>>("", std::nullopt, {std::nullopt}),
                   0,
                   {},
                   "unsupported field type []*enum"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = c.field->FloatAt(0);
    auto n = c.field->NullableFloatAt(0);
    if (!c.error.empty()) {
      ASSERT_FALSE(f.ok());
      EXPECT_EQ(f.error().message(), c.error);
      ASSERT_FALSE(n.ok());
      EXPECT_EQ(n.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(f.ok()) << f.error().message();
    // NaN is unequal to itself, so it needs its own test.
    if (std::isnan(c.floatAt)) {
      EXPECT_TRUE(std::isnan(*f));
    } else {
      EXPECT_EQ(*f, c.floatAt);
    }
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, c.nullableAt);
  }
}

TEST(FieldTest, ConfigSettersChain) {
  FieldConfig c;
  c.SetDecimals(2).SetMin(-1).SetMax(5.5).SetFilterable(true);
  EXPECT_EQ(c.Decimals, uint16_t{2});
  EXPECT_EQ(c.Min, -1.0);
  EXPECT_EQ(c.Max, 5.5);
  EXPECT_EQ(c.Filterable, true);
  auto f = NewFieldFromFieldType(FieldTypeInt8, 0);
  auto cfg = std::make_shared<FieldConfig>(c);
  // SetConfig hands back the field for chaining, and the field keeps the same shared object, not a
  // copy of it.
  EXPECT_EQ(f->SetConfig(cfg).Config, cfg);
}

}  // namespace
}  // namespace orbiq::data
