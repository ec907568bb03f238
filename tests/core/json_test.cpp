/*
 * Checks the JSON layer: parsing into a document, matching object keys to named fields, reading
 * values of a strict type, and scanning raw text without building a document. Parsing and raw
 * scanning accept the same grammar and have to agree on it, so several tests put one input through
 * both. The document keeps member order and resolves duplicate keys, while the raw functions
 * return the exact bytes of each value. Failures come back as errors whose full wording is
 * compared, so a changed message breaks these tests.
 */
#include "core/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/strings.h"

namespace orbiq::core::json {
namespace {

TEST(JsonParseTest, ParsesAndKeepsOrder) {
  auto doc = Parse(R"( {"b":1,"a":[true,null],"c":{"y":2,"x":1}} )");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  // The dump drops the outer spaces and keeps b, a, c as given, where a sorted map would put a
  // first.
  EXPECT_EQ(doc->dump(), R"({"b":1,"a":[true,null],"c":{"y":2,"x":1}})");
  EXPECT_TRUE(IsValid("[1, 2.5e3, -0, \"x\\u00e9\"]"));
  // What the scan lets through, the lexer still refuses; its text quotes the offending bytes,
  // and since error texts cross the wire as protobuf strings, they must stay UTF-8.
  auto badUtf8 = Parse("{\"rawSql\":\"a\xff\xc3\"}");
  ASSERT_FALSE(badUtf8.ok());
  EXPECT_THAT(badUtf8.error().message(), testing::HasSubstr("ill-formed UTF-8"));
  // The bad bytes are quoted as U+FFFD, the Unicode replacement character.
  EXPECT_THAT(badUtf8.error().message(), testing::HasSubstr("\ufffd"));
  EXPECT_TRUE(IsValidUtf8(badUtf8.error().message()));
  // The number is well formed, but it exceeds the range of a double, which ends near 1.8e308.
  EXPECT_FALSE(Parse("1e400").ok());
}

// Of equal keys the last value stays, at the last key's position, at every depth and width
// (wide objects take a different path from narrow ones).
TEST(JsonParseTest, DuplicateKeysKeepTheLastValueAtItsPosition) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"b":1,"a":2,"b":3})", R"({"a":2,"b":3})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"({"a":{"x":1,"x":2},"a":{"y":[{"z":1,"z":null}]}})", R"({"a":{"y":[{"z":null}]}})"},
      {R"([{"k":1,"k":2},{"k":3}])", R"([{"k":2},{"k":3}])"},
      {R"({"":1,"\u0061":2,"a":3,"":4})", R"({"a":3,"":4})"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    auto doc = Parse(in);
    ASSERT_TRUE(doc.ok()) << doc.error().message();
    EXPECT_EQ(doc->dump(), want);
  }

  // 100 distinct keys given 10 times each, interleaved, plus keys sharing a long prefix.
  std::string wide = "{";
  std::vector<std::string> order;  // keys in the order of their last occurrence
  for (int round = 0; round < 10; ++round) {
    for (int k = 0; k < 100; ++k) {
      // 37 and 100 have no common factor, so each round visits all 100 keys once in a scattered
      // order, and round shifts the start. Round 0 begins 0, 37, 74, 11 and round 9 begins 9, 46,
      // 83, 20.
      const int key = (k * 37 + round) % 100;
      // The value records its round: keys stay below 100, so key 46 in round 9 gives 9046, and
      // dividing by 1000 yields 9 again. The check below uses this to prove that the last value
      // won.
      wide += "\"key-with-a-long-prefix-" + std::to_string(key) +
              "\":" + std::to_string(round * 1000 + key) + ",";
      if (round == 9) order.push_back("key-with-a-long-prefix-" + std::to_string(key));
    }
  }
  // Replaces the comma after the last member, which would otherwise make the text invalid.
  wide.back() = '}';
  auto doc = Parse(wide);
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  ASSERT_EQ(doc->size(), 100u);
  size_t i = 0;
  for (const auto& [key, value] : doc->items()) {
    ASSERT_EQ(key, order[i++]);
    EXPECT_EQ(value.get<int>() / 1000, 9) << key;
  }
}

TEST(JsonParseTest, ErrorsUseReaderWording) {
  struct Case {
    const char* in;
    const char* message;
  };
  // Input that stops too early gets the same message wherever it ends. Otherwise the message names
  // the first character that cannot follow and what was being read. In "01" the 0 is already a
  // complete number, so the 1 counts as text after the top-level value.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {"{\"a\":", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{} {}", "invalid character '{' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1e+", "unexpected end of JSON input"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"tru", "unexpected end of JSON input"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"nul1", "invalid character '1' in literal null (expecting 'l')"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // The validity check and the parser must refuse the same texts, otherwise input that passed
    // the check could still fail later.
    EXPECT_FALSE(IsValid(c.in));
    auto doc = Parse(c.in);
    ASSERT_FALSE(doc.ok());
    EXPECT_EQ(doc.error().message(), c.message);
  }
}

TEST(JsonParseTest, DepthIsLimited) {
  // The limit itself is not fixed here: 20000 levels must fail and 500 must pass.
  std::string deep(20000, '[');
  deep += std::string(20000, ']');
  EXPECT_FALSE(IsValid(deep));
  // Splitting an array has to skip over nested values, so the depth limit applies there as well as
  // in Parse.
  auto members = RawArrayElements(deep);
  ASSERT_FALSE(members.ok());
  EXPECT_EQ(members.error().message(), "exceeded max depth");

  EXPECT_EQ(Parse(deep).error().message(), "exceeded max depth");

  std::string fine(500, '[');
  fine += std::string(500, ']');
  EXPECT_TRUE(IsValid(fine));
}

// The field matching rules, checked on the DOM and on the raw text alike: a key goes to the field
// of exactly its name, else to the first field equal ignoring case; the last key given for a
// field wins; a raw member is the input's bytes and parses to the DOM's value.
TEST(MatchMembersTest, Rules) {
  struct Case {
    const char* name;
    const char* json;
    // The entries follow the field order of the calls below, and an empty optional means that no
    // key went to that field.
    std::vector<std::optional<std::string>> want;  // raw text per field of {rawSql, name, Name}
  };
  // With NAME and Name given, Name goes to the field of that exact name, and NAME falls to name,
  // the first field equal to it ignoring case. The order of the keys does not change this. The key
  // with a trailing space matches nothing, since only case is ignored.
  const Case cases[] = {
      {"exact key", R"({"rawSql":"a"})", {R"("a")", {}, {}}},
      {"folded key", R"({"RAWSQL":"a","rawsql ":"no"})", {R"("a")", {}, {}}},
      {"later folded key wins", R"({"rawSql":"a","RAWSQL":"b"})", {R"("b")", {}, {}}},
      {"later exact key wins", R"({"RAWSQL":"a","rawSql":"b"})", {R"("b")", {}, {}}},
      {"later duplicate wins across a folded key",
       R"({"RAWSQL":"a","rawSql":"b","RAWSQL":"c"})",
       {R"("c")", {}, {}}},
      {"exact preferred over the first folded field", R"({"NAME":1,"Name":2})", {{}, "1", "2"}},
      {"same, other order", R"({"Name":2,"NAME":1})", {{}, "1", "2"}},
      {"escaped key", R"({"r\u0061wSql":"e"})", {R"("e")", {}, {}}},
      {"null is a given value", R"({"rawSql":"a","rawSql":null})", {"null", {}, {}}},
      {"raw bytes exact",
       "{\"rawSql\" :  {\"b\" : 1, \"a\":[ 1.50 ,\"\\u003c\"]}\n}",
       {R"({"b" : 1, "a":[ 1.50 ,"\u003c"]})", {}, {}}},
      {"unknown keys ignored", R"({"other":1,"names":2})", {{}, {}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = Parse(c.json);
    ASSERT_TRUE(doc.ok()) << doc.error().message();
    auto dom = MatchMembers(*doc, {"rawSql", "name", "Name"});
    auto raw = MatchRawMembers(c.json, {"rawSql", "name", "Name"});
    ASSERT_TRUE(raw.ok()) << raw.error().message();
    for (size_t f = 0; f < c.want.size(); ++f) {
      SCOPED_TRACE(f);
      // Presence is asserted first in both forms, as the comparisons below dereference the raw
      // text and the document pointer.
      ASSERT_EQ((*raw)[f].has_value(), c.want[f].has_value());
      ASSERT_EQ(dom[f] != nullptr, c.want[f].has_value());
      if (!c.want[f]) continue;
      EXPECT_EQ(*(*raw)[f], *c.want[f]);
      // Raw text keeps spaces and spellings such as 1.50, so it is parsed and dumped again before
      // it is compared with the document.
      EXPECT_EQ(Parse(*(*raw)[f])->dump(), dom[f]->dump());
    }
  }
  // A value that is not an object yields a null pointer for the field, not an error.
  EXPECT_EQ(MatchMembers(Json::array(), {"a"})[0], nullptr);
}

TEST(ReadTest, StrictKinds) {
  // The numbers sit on the type limits: u is the largest uint64, and big is 2 to the power 63, one
  // more than the largest int64.
  auto doc = Parse(R"({"s":"x","b":true,"i":-5,"u":18446744073709551615,"f":1.5,
                      "whole":3.0,"big":9223372036854775808,"n":null,"o":{}})");
  ASSERT_TRUE(doc.ok());
  const Json& d = *doc;
  EXPECT_EQ(*ReadString(d["s"], "s"), "x");
  EXPECT_EQ(*ReadBool(d["b"], "b"), true);
  EXPECT_EQ(*ReadInt64(d["i"], "i"), -5);
  // 3.0 is accepted as an integer because it has no fractional part, while 1.5 is refused below.
  EXPECT_EQ(*ReadInt64(d["whole"], "whole"), 3);
  EXPECT_EQ(*ReadUint64(d["u"], "u"), 18446744073709551615u);
  EXPECT_EQ(*ReadDouble(d["i"], "i"), -5.0);
  EXPECT_EQ(*ReadDouble(d["f"], "f"), 1.5);

  struct Bad {
    Result<int64_t> (*read)(const Json&, std::string_view);
    const char* key;
    const char* message;
  };
  const Bad bad[] = {
      {ReadInt64, "f", "json: cannot unmarshal number into field f of type int64"},
      {ReadInt64, "big", "json: cannot unmarshal number into field big of type int64"},
      {ReadInt64, "s", "json: cannot unmarshal string into field s of type int64"},
      {ReadInt64, "n", "json: cannot unmarshal null into field n of type int64"},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.key);
    // The key both selects the value and is passed as the name that the error message must
    // contain.
    auto r = c.read(d[c.key], c.key);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_EQ(ReadUint64(d["i"], "i").error().message(),
            "json: cannot unmarshal number into field i of type uint64");
  // The name in the message is whatever the caller passes, not the key the value was found under:
  // the value of o is reported as rawSql.
  EXPECT_EQ(ReadString(d["o"], "rawSql").error().message(),
            "json: cannot unmarshal object into field rawSql of type string");
  EXPECT_EQ(ReadBool(d["s"], "hide").error().message(),
            "json: cannot unmarshal string into field hide of type bool");
  EXPECT_EQ(ReadDouble(d["b"], "v").error().message(),
            "json: cannot unmarshal bool into field v of type float64");
  EXPECT_EQ(KindName(Json::array()), "array");
}

TEST(RawScanTest, MembersKeepExactText) {
  // Keys come back decoded and values come back as written, so the text mixes spacing, escapes and
  // number spellings that a parse and dump would change.
  const std::string text =
      " {\"a\" : {\"x\": [1, 2.50]} ,\"b\\u00e9\\n\":\"q\\\"\",\"c\":-1e5,\"d\":null,"
      "\"\\ud83d\\ude00\":true,\"e\":[ ]} ";
  auto members = RawObjectMembers(text);
  ASSERT_TRUE(members.ok()) << members.error().message();
  ASSERT_EQ(members->size(), 6u);
  const std::pair<const char*, const char*> want[] = {
      {"a", "{\"x\": [1, 2.50]}"},
      {"b\u00e9\n", "\"q\\\"\""},
      {"c", "-1e5"},
      {"d", "null"},
      {"😀", "true"},
      {"e", "[ ]"},
  };
  for (size_t i = 0; i < members->size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*members)[i].key, want[i].first);
    EXPECT_EQ((*members)[i].value, want[i].second);
  }

  auto empty = RawObjectMembers("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  // Half a surrogate pair has no UTF-8 form, so it is replaced by U+FFFD. The scan does not fail,
  // and the x after it is kept.
  auto lone = RawObjectMembers(R"({"\ud800x":1})");
  ASSERT_TRUE(lone.ok());
  EXPECT_EQ((*lone)[0].key, "\ufffdx");

  // The spaces around an element are not part of it, and the comma inside nested brackets or
  // quotes would not split one.
  auto elements = RawArrayElements(" [1, \"two\" ,{\"3\":[]},[]] ");
  ASSERT_TRUE(elements.ok());
  ASSERT_EQ(elements->size(), 4u);
  EXPECT_EQ((*elements)[1], "\"two\"");
  EXPECT_EQ((*elements)[2], "{\"3\":[]}");
  EXPECT_EQ((*elements)[3], "[]");

  EXPECT_EQ(RawObjectMembers("[1]").error().message(),
            "json: cannot unmarshal array into value of type object");
  EXPECT_EQ(RawArrayElements("{}").error().message(),
            "json: cannot unmarshal object into value of type array");
  EXPECT_EQ(RawObjectMembers("{\"a\":1").error().message(), "unexpected end of JSON input");
}

TEST(RawScanTest, MatchRawMembers) {
  // RawSQL matches rawSql by ignoring case, then the later exact key replaces it, giving "select
  // 2". Table matches table the same way, and column stays empty.
  auto m = MatchRawMembers(R"({"RawSQL":"select 1","rawSql":"select 2","Table":{"n":1}})",
                           {"rawSql", "table", "column"});
  ASSERT_TRUE(m.ok());
  EXPECT_EQ((*m)[0], R"("select 2")");
  EXPECT_EQ((*m)[1], R"({"n":1})");
  EXPECT_FALSE((*m)[2].has_value());
  // Malformed text gives an error, which a caller can tell apart from valid text where no field
  // matched.
  EXPECT_FALSE(MatchRawMembers("nope", {"a"}).ok());
}

}  // namespace
}  // namespace orbiq::core::json
