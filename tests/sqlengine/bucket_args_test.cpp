// The bucket macros' arguments: intervals and fills (what a query's macros ask the engine to fill
// is tested with a dialect's macros, tests/plugin/dialect_interpolation_test.cpp).
#include "sqlengine/bucket_args.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/strings.h"
#include "sqlengine/macros.h"

namespace orbiq::sqlengine {
namespace {

TEST(BucketArgsTest, Intervals) {
  struct Case {
    const char* text;
    int64_t seconds;  // 0: invalid
  };
  // The last two rows lie on either side of the upper limit: 12725829 days are 1,099,511,625,600
  // seconds and still parse, one day more is refused. The product does not fit in 32 bits, hence
  // the LL.
  const Case cases[] = {
      {"30s", 30},
      {"5m", 300},
      {"1h", 3600},
      {"1d", 86400},
      {"'15m'", 900},
      {"\"2h\"", 7200},
      {" 10s ", 10},
      {"5x", 0},
      {"'0s'", 0},
      {"1.5h", 0},
      {"", 0},
      {"h", 0},
      {"-1m", 0},
      {"'5m\"", 0},
      {"99999999999d", 0},
      {"12725830d", 0},
      {"12725829d", 12725829LL * 86400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseInterval(c.text);
    if (c.seconds == 0) {
      ASSERT_FALSE(got.ok());
      // The message trims the outer spaces but keeps the argument's own quotes, so '0s' is
      // reported with its single quotes.
      EXPECT_EQ(got.error().message(), "invalid interval " + core::Quote(core::TrimSpace(c.text)));
    } else {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, c.seconds);
      EXPECT_LE(*got, kMaxIntervalSeconds);
    }
  }
}

TEST(BucketArgsTest, Fills) {
  struct Case {
    const char* text;
    bool ok;
    data::FillMode mode;
    double value;
  };
  // Keywords match whatever their letter case and inside either kind of quotes, but a prefix such
  // as prev is refused. Numbers must be finite decimals: 1e999 is beyond the range of a double.
  // Refused rows leave out mode and value, which are not read for them.
  const Case cases[] = {
      {"NULL", true, data::FillModeNull, 0},
      {"null", true, data::FillModeNull, 0},
      {"'NULL'", true, data::FillModeNull, 0},
      {"previous", true, data::FillModePrevious, 0},
      {"PREVIOUS", true, data::FillModePrevious, 0},
      {"\"Previous\"", true, data::FillModePrevious, 0},
      {"0", true, data::FillModeValue, 0},
      {" -1.5 ", true, data::FillModeValue, -1.5},
      {"'42'", true, data::FillModeValue, 42},
      {"1e3", true, data::FillModeValue, 1000},
      {"+7", true, data::FillModeValue, 7},
      {"sometimes", false},
      {" soon ", false},
      {"", false},
      {"''", false},
      {"nan", false},
      {"Inf", false},
      {"1e999", false},
      {"0x10", false},
      {"1,5", false},
      {"prev", false},
      {"NULL NULL", false},
      {"'0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseFill(c.text);
    if (!c.ok) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), "invalid fill " + core::Quote(core::TrimSpace(c.text)));
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->Mode, c.mode);
    // Exact comparison works because each expected value, such as -1.5 or 1000, has an exact
    // binary form.
    EXPECT_EQ(got->Value, c.value);
  }
}

TEST(BucketArgsTest, ArgumentsOfABucketMacro) {
  Query q;
  // 1500 ms is cut to 1 second, not rounded to 2; the 200 ms below would be cut to 0 and is raised
  // to 1.
  q.Interval = std::chrono::milliseconds(1500);
  auto bare = ParseBucketArgs(q, {"ts"});
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->IntervalSeconds, 1) << "the query's interval in whole seconds";
  EXPECT_FALSE(bare->Fill);
  q.Interval = std::chrono::milliseconds(200);
  EXPECT_EQ(ParseBucketArgs(q, {"ts"})->IntervalSeconds, 1) << "at least one second";

  // q.Interval is still 200 ms here, so 300 shows that an interval argument takes precedence over
  // the query's own.
  auto filled = ParseBucketArgs(q, {"ts", "'5m'", "previous"});
  ASSERT_TRUE(filled.ok());
  EXPECT_EQ(filled->IntervalSeconds, 300);
  ASSERT_TRUE(filled->Fill);
  EXPECT_EQ(filled->Fill->Mode, data::FillModePrevious);

  // The count includes the column, so three arguments after it are one too many.
  auto many = ParseBucketArgs(q, {"ts", "5m", "0", "1"});
  ASSERT_FALSE(many.ok());
  EXPECT_EQ(many.error().message(),
            "unexpected number of arguments: expected 1, 2 or 3 arguments, received 4");
  EXPECT_TRUE(core::Is(many.error(), ErrorBadArgumentCount));
  // The interval is read before the fill.
  EXPECT_EQ(ParseBucketArgs(q, {"ts", "5x", "sometimes"}).error().message(),
            "invalid interval \"5x\"");
}

}  // namespace
}  // namespace orbiq::sqlengine
