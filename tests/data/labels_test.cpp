/*
 * Checks Labels as a string map ordered by key: its text and JSON forms, reading back, fingerprint
 * and comparisons. Key order makes the output and the fingerprint independent of insertion order.
 */
#include "data/labels.h"

#include <gtest/gtest.h>

namespace orbiq::data {
namespace {

TEST(LabelsTest, StringAndJSON) {
  Labels l{{"b", "2"}, {"a", "1"}};
  EXPECT_EQ(l.String(), "a=1, b=2");
  EXPECT_EQ(ToJSON(l), R"({"a":"1","b":"2"})");
  EXPECT_EQ(Labels().String(), "");
  EXPECT_EQ(ToJSON(Labels()), "{}");
  // Values are JSON strings with the HTML-safe escapes; no quoting in the text form.
  Labels odd{{"q", "a<b \"c\""}};
  EXPECT_EQ(odd.String(), "q=a<b \"c\"");
  EXPECT_EQ(ToJSON(odd), R"({"q":"a\u003cb \"c\""})");
}

TEST(LabelsTest, ReadBack) {
  auto l = LabelsFromJSON(R"({"z":"26","a":"1"})");
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l->String(), "a=1, z=26");
  // A null reads as no labels, but a non-string value or a top-level array is an error.
  EXPECT_TRUE(LabelsFromJSON("null")->empty());
  EXPECT_FALSE(LabelsFromJSON(R"({"a":1})").ok());
  EXPECT_FALSE(LabelsFromJSON("[]").ok());
}

TEST(LabelsTest, Fingerprint) {
  // Exact values are pinned, so a changed hash fails here even if equal label sets still agree
  // with each other.
  EXPECT_EQ(Labels().Fingerprint().String(), "cbf29ce484222325");
  EXPECT_EQ(Labels({{"a", "b"}}).Fingerprint().String(), "2ce55b7ef9db6ad8");
  // Order of insertion does not matter; the separator keeps "ab"="" apart from "a"="b".
  EXPECT_EQ(Labels({{"x", "1"}, {"y", "2"}}).Fingerprint(),
            Labels({{"y", "2"}, {"x", "1"}}).Fingerprint());
  EXPECT_NE(Labels({{"ab", ""}}).Fingerprint(), Labels({{"a", "b"}}).Fingerprint());
  EXPECT_EQ(Fingerprint{0x1}.String(), "0000000000000001");
}

TEST(LabelsTest, EqualsAndContains) {
  struct Case {
    Labels a, b;
    bool equals, contains;
  };
  // Contains asks whether each pair of b is in a with the same value. Anything contains the empty
  // set, and {a=1, b=2} contains {a=1} without being equal to it.
  const Case cases[] = {
      {{}, {}, true, true},
      {{{"a", "1"}}, {}, false, true},
      {{}, {{"a", "1"}}, false, false},
      {{{"a", "1"}, {"b", "2"}}, {{"a", "1"}}, false, true},
      {{{"a", "1"}}, {{"a", "2"}}, false, false},
      {{{"a", "1"}}, {{"b", "1"}}, false, false},
      {{{"a", "1"}, {"b", "2"}}, {{"b", "2"}, {"a", "1"}}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.String() + " | " + c.b.String());
    EXPECT_EQ(c.a.Equals(c.b), c.equals);
    EXPECT_EQ(c.a.Contains(c.b), c.contains);
  }
  Labels src{{"a", "1"}};
  Labels copy = src.Copy();
  copy["a"] = "2";
  EXPECT_EQ(src.at("a"), "1");
}

}  // namespace
}  // namespace orbiq::data
