/*
 * Checks the text form of dynamic values and the names of their kinds. One table pairs each value
 * with both strings, so a case covers the formatting and the naming together.
 */
#include "data/value_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orbiq::data {
namespace {

TEST(ValueFormatTest, DefaultFormsAndKindNames) {
  struct Case {
    Value v;
    std::string text;
    std::string_view kind;
  };
  // A null prints as "<nil>" whether typed or not, but a typed null keeps its kind with a leading
  // star. The float32 0.1 must print as "0.1", not with the extra digits it would show after
  // widening to double.
  const Case cases[] = {
      {Value(Null{}), "<nil>", "<nil>"},
      {Value(int8_t{-5}), "-5", "int8"},
      {Value(uint8_t{200}), "200", "uint8"},
      {Value(int64_t{INT64_MIN}), "-9223372036854775808", "int64"},
      {Value(UINT64_MAX), "18446744073709551615", "uint64"},
      {Value(1e6), "1e+06", "float64"},
      {Value(123456.0), "123456", "float64"},
      {Value(0.1f), "0.1", "float32"},
      {Value(std::numeric_limits<double>::quiet_NaN()), "NaN", "float64"},
      {Value(-std::numeric_limits<double>::infinity()), "-Inf", "float64"},
      {Value(std::string("a b")), "a b", "string"},
      {Value(true), "true", "bool"},
      {Value(Time::FromUTC(2024, 3, 1, 9, 30, 0, 500000000)), "2024-03-01 09:30:00.5 +0000 UTC",
       "time.Time"},
      {Value(RawJson{"{}"}), "[123 125]", "json.RawMessage"},
      {Value(EnumItemIndex{3}), "3", "data.EnumItemIndex"},
      {Value(std::optional<double>(2.5)), "2.5", "*float64"},
      {Value(std::optional<double>()), "<nil>", "*float64"},
      {Value(std::optional<std::string>("x")), "x", "*string"},
      {Value(std::optional<Time>()), "<nil>", "*time.Time"},
      {Value(std::optional<EnumItemIndex>()), "<nil>", "*data.EnumItemIndex"},
      {Value(Bytes{"hi"}), "[104 105]", "[]uint8"},
      {Value(Bytes{}), "[]", "[]uint8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ValueToString(c.v), c.text);
    EXPECT_EQ(KindName(c.v), c.kind);
    // The kind can also be looked up by variant index without a value, and both ways have to
    // agree.
    EXPECT_EQ(KindNameAt(c.v.index()), c.kind);
  }
}

}  // namespace
}  // namespace orbiq::data
