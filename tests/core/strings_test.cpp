/*
 * Pins down quoting, number parsing, case folding, UTF-8 handling and trimming with tables of
 * input and expected result. The parsers return an optional, so a refused text is told apart from
 * a parsed zero. Invalid UTF-8 runs through several tables, because each function treats it in its
 * own way: quoting shows the raw bytes, repair replaces them and trimming leaves them alone. Quote
 * also labels the rows of later tables, where raw input would be unreadable in a failure message.
 */
#include "core/strings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orbiq::core {
namespace {

TEST(QuoteTest, GoQuoting) {
  struct Case {
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"\xff"
       "a\xc3",
       R"("\xffa\xc3")"},                     // invalid bytes one by one
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // encoded surrogate is invalid
      {"\u0085\u00a0\u00ad", R"("\u0085\u00a0\u00ad")"},
      {"\u2028\u2029\ufeff\u200b", R"("\u2028\u2029\ufeff\u200b")"},
      {"\U000F0000", R"("\U000f0000")"},  // private use
      {"Grüße 日本 😀 \ufffd <&>", "\"Grüße 日本 😀 \ufffd <&>\""},
      {"'single'", R"("'single'")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

// The whole text must be an optional sign and decimal digits. Leading zeros do not change the
// base, so 007 is 7, and a value out of range is refused instead of being clamped. The minimum
// must parse although its magnitude is one more than the maximum, so negating a parsed positive
// int64 would not be enough.
TEST(ParseInt64Test, DecimalOnly) {
  struct Case {
    const char* in;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"0", 0},
      {"10", 10},
      {"-3", -3},
      {"+7", 7},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"0x10", std::nullopt},
      {"1_000", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ParseInt64(c.in), c.want);
  }
}

// The prefix chooses the base, and a bare leading 0 means octal: 017 is 1 * 8 + 7 = 15, while 08
// is refused because 8 is no octal digit. A single underscore may stand between digits or right
// after the prefix, but not at either end or doubled.
TEST(ParseInt64Test, Prefixed) {
  struct Case {
    const char* in;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"-42", -42},
      {"0x1F", 31},
      {"0XfF", 255},
      {"-0x10", -16},
      {"0o17", 15},
      {"0O17", 15},
      {"017", 15},
      {"0b101", 5},
      {"+0B11", 3},
      {"0x7fffffffffffffff", std::numeric_limits<int64_t>::max()},
      {"-0x8000000000000000", std::numeric_limits<int64_t>::min()},
      {"0x8000000000000000", std::nullopt},
      {"0x_1f", 31},
      {"0b1_0_1", 5},
      {"1_000", 1000},
      {"0_17", 15},
      {"1__0", std::nullopt},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"0x", std::nullopt},
      {"0b2", std::nullopt},
      {"08", std::nullopt},
      {"0xg", std::nullopt},
      {"", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ParseInt64Prefixed(c.in), c.want);
  }
}

// Too large a magnitude is refused, whereas too small a one rounds: 1e-400 becomes 0 and 4e-324
// becomes the smallest subnormal, 5e-324. Infinity is accepted only when spelled out, in any case
// and with a sign, so 1e309 cannot turn into it unnoticed.
TEST(ParseFloat64Test, Forms) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* in;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"0", 0.0},
      {"1.5", 1.5},
      {"-1.5", -1.5},
      {"+2", 2.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e3", 1000.0},
      {"1E-3", 0.001},
      {"-2.5e+2", -250.0},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1e-400", 0.0},  // underflow rounds to zero
      {"4e-324", 5e-324},
      {"inf", inf},
      {"+Inf", inf},
      {"-INF", -inf},
      {"Infinity", inf},
      {"-infinity", -inf},
      {"1e309", std::nullopt},
      {"-1e309", std::nullopt},
      {"", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1e", std::nullopt},
      {"e1", std::nullopt},
      {".", std::nullopt},
      {"--1", std::nullopt},
      {"1_0", std::nullopt},
      {"infinit", std::nullopt},
      {"nan(1)", std::nullopt},
      {"+nan", std::nullopt},
      {"0x1p3", std::nullopt},
      {"1.5x", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ParseFloat64(c.in), c.want);
  }
  // NaN compares unequal even to itself, so these spellings cannot be rows of the table above and
  // are checked with isnan.
  for (const char* nan : {"nan", "NaN", "NAN"}) {
    SCOPED_TRACE(nan);
    auto v = ParseFloat64(nan);
    // Stops the test on failure, because reading an empty optional below would be undefined.
    ASSERT_TRUE(v.has_value());
    EXPECT_TRUE(std::isnan(*v));
  }
}

TEST(StringsTest, FoldingAndUtf8) {
  EXPECT_TRUE(EqualFold("RawSQL", "rawsql"));
  EXPECT_TRUE(EqualFold("", ""));
  EXPECT_FALSE(EqualFold("rawSql", "rawSq"));
  EXPECT_FALSE(EqualFold("Ä", "ä"));  // ASCII letters only
  EXPECT_EQ(ToLower("MiXeD-123"), "mixed-123");

  struct Case {
    std::string in;
    bool valid;
    std::string repaired;  // every bad byte becomes one U+FFFD
  };
  // The last row is an encoded U+FFFD: it is valid input and stays unchanged, so finding that
  // character in repaired text does not prove that something was broken.
  const Case cases[] = {
      {"", true, ""},
      {"ascii", true, "ascii"},
      {"Grüße 😀", true, "Grüße 😀"},
      {"\xff", false, "\ufffd"},
      {"a\xc3", false, "a\ufffd"},
      {"\xc0\x80x", false, "\ufffd\ufffdx"},
      {"\xed\xa0\x80", false, "\ufffd\ufffd\ufffd"},
      {"\xf4\x90\x80\x80", false, "\ufffd\ufffd\ufffd\ufffd"},  // above U+10FFFF
      {"\xef\xbf\xbd", true, "\ufffd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.in));
    EXPECT_EQ(IsValidUtf8(c.in), c.valid);
    EXPECT_EQ(ToValidUtf8(c.in), c.repaired);
  }

  std::string encoded;
  // One character for each encoded length from one to four bytes, so they start at offsets 0, 1, 3
  // and 6. The decoding checks below rely on these positions, and offset 7 falls inside the last
  // character.
  for (uint32_t r : {0x41u, 0xE9u, 0x20ACu, 0x1F600u}) AppendUtf8(encoded, r);
  EXPECT_EQ(encoded, "Aé€😀");
  EXPECT_EQ(DecodeRune(encoded, 1).rune, 0xE9);
  EXPECT_EQ(DecodeRune(encoded, 3).size, 3);
  EXPECT_EQ(DecodeRune(encoded, 6).rune, 0x1F600);
  EXPECT_EQ(DecodeRune(encoded, 7).rune, -1);  // a continuation byte alone
}

}  // namespace
// Both ends must be examined by whole characters, not by bytes. The byte 0xA0 belongs to white
// space in U+00A0 (C2 A0), but alone it is invalid and has to stay.
TEST(StringsTest, TrimSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  4321\n", "4321"},
      {"a b", "a b"},
      {"\u00a0\u3000x\u2009\u0085", "x"},  // Unicode white space, two and three bytes long
      {"x\u00e9", "x\u00e9"},              // a multi-byte letter at the end stays
      {"\xa0x\xa0", "\xa0x\xa0"},          // invalid bytes are no white space
      {" \U0001F600 ", "\U0001F600"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(Quote(in));
    EXPECT_EQ(TrimSpace(in), want);
  }
}

}  // namespace orbiq::core
