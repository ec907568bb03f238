/*
 * Pins down the metadata carried by frames and fields: the frame type vocabulary, notices,
 * FrameMeta and FieldConfig, mostly through the exact JSON they produce and accept. Written JSON
 * is compared as a whole string, so member order, left-out members, number format and escapes are
 * all under test. The round-trip tests write a value, parse that text, write again and expect
 * identical text. Readers return a result holding either a value or an error, and unknown names or
 * wrong kinds of value must end in the error.
 */
#include "data/frame_meta.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orbiq::data {
namespace {

TEST(FrameMetaTest, FrameTypeVocabulary) {
  struct Case {
    std::string_view type;
    bool known, timeSeries, numeric, logs;
    std::string_view kind;
  };
  // Matching is case-sensitive, so "Timeseries-wide" is unknown, and an unknown or empty type
  // answers false throughout. A known type need not have a kind: "log-lines" is known and counts
  // as logs, yet its Kind() is empty.
  const Case cases[] = {
      {"timeseries-wide", true, true, false, false, "timeseries"},
      {"timeseries-multi", true, true, false, false, "timeseries"},
      {"numeric-long", true, false, true, false, "numeric"},
      {"log-lines", true, false, false, true, ""},
      {"Timeseries-wide", false, false, false, false, ""},
      {"", false, false, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    FrameType t(c.type);
    EXPECT_EQ(t.IsKnownType(), c.known);
    EXPECT_EQ(t.IsTimeSeries(), c.timeSeries);
    EXPECT_EQ(t.IsNumeric(), c.numeric);
    EXPECT_EQ(t.IsLogs(), c.logs);
    EXPECT_EQ(t.Kind(), c.kind);
  }
}

TEST(FrameMetaTest, FrameTypeVersionOrder) {
  // For 1.2 against 0.5, Less holds because 2 < 5 and Greater holds because 1 > 0, so both are
  // true at once. Less is therefore no strict weak ordering and must not serve as a sort
  // comparator.
  FrameTypeVersion a{1, 2}, b{0, 5};
  EXPECT_TRUE(a.Less(b));  // componentwise "or"
  EXPECT_TRUE(a.Greater(b));
  EXPECT_FALSE(a.Less(a));
  EXPECT_EQ(a.String(), "1.2");
  EXPECT_TRUE(FrameTypeVersion{}.IsZero());
}

TEST(FrameMetaTest, NoticeJSON) {
  struct Case {
    Notice n;
    std::string json;
  };
  // Text is written even when empty, while severity, link and inspect drop out at their default
  // values; info is the default severity. The out-of-range severity 7 is not the default, so its
  // member stays, with an empty name. Severity is written by name but inspect as a number.
  const Case cases[] = {
      {Notice{}, R"({"text":""})"},
      {Notice{NoticeSeverityInfo, "hi", "", InspectTypeNone}, R"({"text":"hi"})"},
      {Notice{NoticeSeverityWarning, "w", "http://x/?a=1&b", InspectTypeData},
       R"({"severity":"warning","text":"w","link":"http://x/?a=1\u0026b","inspect":3})"},
      {Notice{NoticeSeverityError, "e", "", InspectTypeNone}, R"({"severity":"error","text":"e"})"},
      {Notice{static_cast<NoticeSeverity>(7), "x", "", InspectTypeNone},
       R"({"severity":"","text":"x"})"},
  };
  for (const Case& c : cases) {
    core::JsonWriter w;
    WriteJSON(w, c.n);
    EXPECT_EQ(w.str(), c.json);
  }
  auto back = NoticeFromJSON(R"({"severity":"warning","text":"w","link":"l","inspect":3})");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->Severity, NoticeSeverityWarning);
  EXPECT_EQ(back->Inspect, InspectTypeData);
  EXPECT_EQ(back->Link, "l");
  // An unknown severity name fails the read instead of falling back to info. Converting an unknown
  // InspectType to text is milder and gives an empty string.
  auto bad = NoticeFromJSON(R"({"severity":"fatal","text":"x"})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "unrecognized notice severity fatal");
  EXPECT_EQ(String(InspectTypeStats), "stats");
  EXPECT_EQ(String(static_cast<InspectType>(9)), "");
}

TEST(FrameMetaTest, MetaJSONRoundTrip) {
  FrameMeta m;
  // The type version has no empty form, so even a default FrameMeta writes [0,0] while its other
  // members are left out.
  EXPECT_EQ(ToJSON(m), R"({"typeVersion":[0,0]})");

  m.Type = FrameType(FrameTypeTimeSeriesWide);
  m.TypeVersion = {0, 1};
  m.Path = "p";
  m.PathSeparator = "/";
  m.Custom = R"({"b": [1, 2.50], "a": null})";  // kept byte for byte
  QueryStat stat;
  stat.DisplayName = "rows";
  stat.Unit = "short";
  // Stat values write a small exponent without padding, 1e-7, unlike ConfFloat64 in the field
  // config test, which gives 1e-05.
  stat.Value = 1e-7;
  m.Stats = {stat};
  m.Notices = {Notice{NoticeSeverityWarning, "careful", "", InspectTypeNone}};
  m.Channel = "ds/1";
  m.PreferredVisualization = VisType(VisTypeGraph);
  m.PreferredVisualizationPluginID = "plug";
  m.ExecutedQueryString = "SELECT a < b";
  m.DataTopic = "anno";
  const std::string want =
      R"({"type":"timeseries-wide","typeVersion":[0,1],"path":"p","pathSeparator":"/",)"
      R"("custom":{"b": [1, 2.50], "a": null},"stats":[{"displayName":"rows","unit":"short",)"
      R"("value":1e-7}],"notices":[{"severity":"warning","text":"careful"}],"channel":"ds/1",)"
      R"("preferredVisualisationType":"graph","preferredVisualisationPluginId":"plug",)"
      R"("executedQueryString":"SELECT a \u003c b","dataTopic":"anno"})";
  EXPECT_EQ(ToJSON(m), want);

  auto back = FrameMetaFromJSON(want);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(ToJSON(*back), want);
  EXPECT_EQ(back->Custom, m.Custom);
  EXPECT_EQ(back->Stats[0].Value, 1e-7);

  // Member names match ignoring case, as the host writes them.
  auto loose = FrameMetaFromJSON(R"({"ExecutedQueryString":"x","TYPE":"numeric-wide"})");
  ASSERT_TRUE(loose.ok());
  EXPECT_EQ(loose->ExecutedQueryString, "x");
  EXPECT_EQ(loose->Type, FrameTypeNumericWide);

  // The version must be an array such as [0,1], not a string. One bad notice fails the whole
  // metadata read, but a bare null is accepted.
  EXPECT_FALSE(FrameMetaFromJSON(R"({"typeVersion":"1.0"})").ok());
  EXPECT_FALSE(FrameMetaFromJSON(R"({"notices":[{"severity":"loud"}]})").ok());
  EXPECT_TRUE(FrameMetaFromJSON("null").ok());
}

TEST(FieldConfigTest, EmptyAndConfFloat64) {
  EXPECT_EQ(ToJSON(FieldConfig{}), "{}");
  struct Case {
    double v;
    std::string json;
  };
  // The format switches to an exponent between 123456 and 1e6, and between 0.0001 and 0.00001,
  // with at least two exponent digits. JSON has no NaN or infinity, so these become null, and the
  // member remains because a minimum was set.
  const Case cases[] = {
      {1e6, R"({"min":1e+06})"},
      {123456, R"({"min":123456})"},
      {0.0001, R"({"min":0.0001})"},
      {0.00001, R"({"min":1e-05})"},
      {-2.5, R"({"min":-2.5})"},
      {std::numeric_limits<double>::quiet_NaN(), R"({"min":null})"},
      {-std::numeric_limits<double>::infinity(), R"({"min":null})"},
  };
  for (const Case& c : cases) {
    FieldConfig cfg;
    cfg.SetMin(c.v);
    EXPECT_EQ(ToJSON(cfg), c.json);
  }
  // The return value is true on failure, so EXPECT_FALSE means the read worked. A null leaves the
  // earlier 3 in place rather than clearing the optional.
  std::optional<ConfFloat64> v = 3;
  EXPECT_FALSE(ReadConfFloat64("null", v));
  EXPECT_EQ(v, 3.0);
  EXPECT_FALSE(ReadConfFloat64("1e+06", v));
  EXPECT_EQ(v, 1e6);
  EXPECT_TRUE(ReadConfFloat64("\"x\"", v));
}

// Members that read and write back unchanged, shared by the input and the expected output below.
const std::string kDisplayToInterval =
    R"({"displayName":"CPU","displayNameFromDS":"cpu","path":"a.b","description":"d",)"
    R"("filterable":false,"writeable":true,"unit":"percent","decimals":2,"min":0.5,)"
    R"("max":1e+06,"interval":60000,)";
// The fraction .5 and the offset +01:00 must both come back as given, so a reader that converted
// times to UTC would fail the round trip.
const std::string kLinksToType =
    R"("links":[{"title":"t","targetBlank":true,"url":"http://x","internal":{"query":{"expr":"up"},)"
    R"("datasourceUid":"u","datasourceName":"n","panelsState":[1],)"
    R"("transformations":[{"type":"regex","field":"f","expression":"e","mapValue":"m"}],)"
    R"("timeRange":{"from":"2024-03-01T09:30:00.5Z","to":"2024-03-01T10:30:00+01:00"}}}],)"
    R"("noValue":"-","type":{"enum":{"text":["a","b"],"color":["red"]}},)";

TEST(FieldConfigTest, FullJSONRoundTrip) {
  const std::string json =
      kDisplayToInterval +
      R"("mappings":[{"type":"value","options":{"a":{"text":"A","index":1},"b":{"color":"red"}}},)"
      R"({"type":"range","options":{"from":1,"to":null,"result":{"text":"low"}}},)"
      R"({"type":"special","options":{"match":"null","result":{}}}],)"
      R"("thresholds":{"mode":"absolute","steps":[{"value":null,"color":"green"},{"value":80,"color":"red"}]},)"
      R"("color":{"fixedColor":"blue","mode":{"x":[1, 2]}},)" +
      kLinksToType + R"("custom":{"width":100,"align":"auto"}})";
  auto cfg = FieldConfigFromJSON(json);
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(cfg->Decimals, uint16_t{2});
  EXPECT_EQ(cfg->Max, 1e6);
  ASSERT_EQ(cfg->Mappings.size(), 3u);
  // The "type" member selects the variant alternative, and std::get throws if the second mapping
  // is not a range. Its "to":null reads as no upper bound, so the expected output has only
  // "from":1.
  const auto& range = std::get<RangeValueMapper>(cfg->Mappings[1]);
  EXPECT_EQ(range.From, 1.0);
  EXPECT_FALSE(range.To.has_value());
  EXPECT_EQ(std::get<ValueMapper>(cfg->Mappings[0]).at("a").Index, 1);
  EXPECT_EQ(cfg->Thresholds->Steps.size(), 2u);
  // The mode is held as raw JSON text, which is why the space in [1, 2] survives.
  EXPECT_EQ(cfg->Color.at("mode"), R"({"x":[1, 2]})");
  EXPECT_EQ(cfg->Links[0].Internal->Query, R"({"expr":"up"})");
  EXPECT_EQ(cfg->Links[0].Internal->Range->From.Nanosecond(), 500000000);
  EXPECT_EQ(cfg->TypeConfig->Enum->Text, (std::vector<std::string>{"a", "b"}));

  // Written back: same members in member order, map keys sorted, raw values unchanged, the
  // null threshold value (a zero ConfFloat64 with no value) left out.
  const std::string want =
      kDisplayToInterval +
      R"("mappings":[{"type":"value","options":{"a":{"text":"A","index":1},"b":{"color":"red"}}},)"
      R"({"type":"range","options":{"from":1,"result":{"text":"low"}}},)"
      R"({"type":"special","options":{"match":"null","result":{}}}],)"
      R"("thresholds":{"mode":"absolute","steps":[{"color":"green"},{"value":80,"color":"red"}]},)"
      R"("color":{"fixedColor":"blue","mode":{"x":[1, 2]}},)" +
      kLinksToType + R"("custom":{"align":"auto","width":100}})";
  EXPECT_EQ(ToJSON(*cfg), want);
  // The first pass drops nulls and sorts keys; a second pass over that result must change nothing
  // more.
  auto again = FieldConfigFromJSON(want);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(ToJSON(*again), want);
}

TEST(FieldConfigTest, ReadErrors) {
  struct Case {
    const char* json;
    std::string contains;
  };
  // Only a fragment of each message is matched. A missing mapping type fails like an unknown one,
  // and 70000 exceeds the 65535 that the uint16_t decimals can hold.
  const Case cases[] = {
      {R"({"mappings":[{"type":"bogus","options":{}}]})", "unknown mapping type: bogus"},
      {R"({"mappings":[{"options":{}}]})", "unknown mapping type: "},
      {R"({"decimals":70000})", "decimals"},
      {R"({"unit":5})", "unit"},
      {R"({"min":"abc"})", "invalid syntax"},
      {R"({"filterable":"yes"})", "filterable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto cfg = FieldConfigFromJSON(c.json);
    ASSERT_FALSE(cfg.ok());
    EXPECT_NE(cfg.error().message().find(c.contains), std::string::npos) << cfg.error().message();
  }
  EXPECT_EQ(ToJSON(*FieldConfigFromJSON("null")), "{}");
}

}  // namespace
}  // namespace orbiq::data
