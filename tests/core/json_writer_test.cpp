/*
 * Compares the exact text produced for numbers, strings and whole JSON documents with literals.
 * The formatting and escaping functions are checked on their own with tables, then the writer is
 * driven through chained calls that open containers, name members and write values. No call asks
 * for a comma: the writer places them from the order of the calls. The result is read with str()
 * or Take() once the opened containers are closed again.
 */
#include "core/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>

namespace orbiq::core {
namespace {

// One value with its expected text in the three forms. General and FrameValue stay in plain
// decimals from 1e-6 to below 1e21 and differ in padding: 1e-7 gives 1e-7 in the first and 1e-07
// in the second. Conf turns to an exponent sooner on both sides, so 0.00001 becomes 1e-05 and
// 1234567 becomes 1.234567e+06.
struct FloatCase {
  double value;
  const char* general;
  const char* frameValue;
  const char* conf;
};

TEST(FormatFloatTest, ThreeForms) {
  const FloatCase cases[] = {
      {0.0, "0", "0", "0"},
      {-0.0, "-0", "-0", "-0"},
      {1e-6, "0.000001", "0.000001", "1e-06"},
      {1e-7, "1e-7", "1e-07", "1e-07"},
      {-2.5e-8, "-2.5e-8", "-2.5e-08", "-2.5e-08"},
      {1e-10, "1e-10", "1e-10", "1e-10"},
      {1e-5, "0.00001", "0.00001", "1e-05"},
      {0.0001, "0.0001", "0.0001", "0.0001"},
      {123456, "123456", "123456", "123456"},
      {1234567, "1234567", "1234567", "1.234567e+06"},
      {1e6, "1000000", "1000000", "1e+06"},
      {1e20, "100000000000000000000", "100000000000000000000", "1e+20"},
      {1e21, "1e+21", "1e+21", "1e+21"},
      {5e-324, "5e-324", "5e-324", "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308", "1.7976931348623157e+308",
       "1.7976931348623157e+308"},
      {0.1, "0.1", "0.1", "0.1"},
      {1.5, "1.5", "1.5", "1.5"},
      {100, "100", "100", "100"},
      {-123.456, "-123.456", "-123.456", "-123.456"},
      {0.30000000000000004, "0.30000000000000004", "0.30000000000000004", "0.30000000000000004"},
  };
  for (const FloatCase& c : cases) {
    SCOPED_TRACE(c.general);
    EXPECT_EQ(FormatFloat(c.value, FloatForm::General), c.general);
    EXPECT_EQ(FormatFloat(c.value, FloatForm::FrameValue), c.frameValue);
    EXPECT_EQ(FormatFloat(c.value, FloatForm::Conf), c.conf);
  }
}

TEST(FormatFloatTest, NonFiniteAndSinglePrecision) {
  EXPECT_EQ(FormatFloat(std::nan(""), FloatForm::General), "NaN");
  EXPECT_EQ(FormatFloat(std::numeric_limits<double>::infinity(), FloatForm::Conf), "+Inf");
  EXPECT_EQ(FormatFloat(-std::numeric_limits<double>::infinity(), FloatForm::FrameValue), "-Inf");

  struct Case {
    float value;
    FloatForm form;
    const char* want;
  };
  const Case cases[] = {
      {0.1f, FloatForm::General, "0.1"},  // shortest float digits, not 0.10000000149011612
      {1e-7f, FloatForm::General, "1e-7"},
      {1e-7f, FloatForm::FrameValue, "1e-07"},
      {16777216.0f, FloatForm::FrameValue, "16777216"},
      {16777216.0f, FloatForm::Conf, "1.6777216e+07"},
      {3.4028235e38f, FloatForm::General, "3.4028235e+38"},
      {-0.0f, FloatForm::FrameValue, "-0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatFloat32(c.value, c.form), c.want);
  }
}

TEST(JsonStringTest, Escapes) {
  struct Case {
    // A std::string, because one input contains a NUL byte that would end a plain C string.
    std::string in;
    const char* want;
  };
  // The literal with \xff is split in two because a hex escape takes in every hex digit that
  // follows, and the b of "byte" is one.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"<a href=\"x\">&amp;</a>", R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")"},
      {"line\u2028para\u2029end", R"("line\u2028para\u2029end")"},
      {"Grüße, 日本, 😀", "\"Grüße, 日本, 😀\""},
      {"bad\xff"
       "byte",
       R"("bad\ufffdbyte")"},
      {"\xc3", R"("\ufffd")"},                      // truncated sequence
      {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong: each byte replaced
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    std::string out;
    // The function appends, so each row needs its own empty string.
    AppendJsonString(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(JsonWriterTest, CommasAndNesting) {
  JsonWriter w;
  w.BeginObject();
  w.Key("a").Int(-1);
  // The largest uint64 value must keep all its digits, which a detour through double would lose.
  w.Key("b").BeginArray().Uint(18446744073709551615u).Bool(true).Null().String("x").EndArray();
  w.Key("c").BeginObject().EndObject();
  // Elements of an array are separated without a key, while the value right after Key gets no
  // comma. Raw puts its text in unchanged and counts as the value of "e".
  w.Key("d")
      .BeginArray()
      .BeginArray()
      .EndArray()
      .BeginObject()
      .Key("e")
      .Raw("[1,2]")
      .EndObject()
      .EndArray();
  w.Member("f", [](JsonWriter& v) { v.Float(1e-7); });
  // NaN has no JSON notation, so the writer puts null where FormatFloat alone returns "NaN". The
  // form argument matters too: 1e-7 is written as 1e-07 here but as 1e-7 for "f", which uses the
  // default.
  w.Key("g").Float(std::nan("")).Key("h").Float(1e-7, FloatForm::FrameValue);
  w.Key("i").Float32(0.1f).Key("j").Float32(std::numeric_limits<float>::infinity());
  w.EndObject();
  EXPECT_EQ(w.str(),
            R"({"a":-1,"b":[18446744073709551615,true,null,"x"],"c":{},"d":[[],{"e":[1,2]}],)"
            R"("f":1e-7,"g":null,"h":1e-07,"i":0.1,"j":null})");
}

TEST(JsonWriterTest, TopLevelScalarsAndKeyEscapes) {
  JsonWriter scalar;
  scalar.String("<x>");
  EXPECT_EQ(scalar.Take(), R"("\u003cx\u003e")");

  JsonWriter w;
  w.BeginObject().Key("a<b").Int(1).EndObject();
  EXPECT_EQ(w.str(), R"({"a\u003cb":1})");
}

TEST(JsonWriterTest, SortedObjectOrdersByBytes) {
  // A hash map has no dependable order, so the output is stable only through sorting. By byte
  // value B (0x42) precedes a (0x61), "a" precedes its extension "ab", and é comes last because
  // its first byte is 0xC3.
  std::unordered_map<std::string, int> map{{"b", 2}, {"a", 1}, {"B", 3}, {"ab", 4}, {"é", 5}};
  JsonWriter w;
  w.BeginArray();
  SortedObject(w, map, [](JsonWriter& out, int v) { out.Int(v); });
  // An empty map still writes {} and so takes its place as the second array element.
  SortedObject(w, std::map<std::string, int>{}, [](JsonWriter& out, int v) { out.Int(v); });
  w.EndArray();
  EXPECT_EQ(w.str(), R"([{"B":3,"a":1,"ab":4,"b":2,"é":5},{}])");
}

}  // namespace
}  // namespace orbiq::core
