// Frame JSON: exact documents for the writer's edge cases, the reader's generic first field and
// typed later fields, entities and nanos in any order, exact round trips and every error text.
#include "data/frame_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "data/field.h"
#include "data/frame.h"
#include "data/labels.h"

namespace orbiq::data {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A failed write is reported and then yields an empty string, so the caller's comparison fails too
// instead of reading a missing result.
std::string Json(const Frame& frame, FrameInclude include = FrameIncludeAll) {
  auto doc = FrameToJSON(frame, include);
  EXPECT_TRUE(doc.ok()) << doc.error().message();
  return doc.ok() ? *doc : "";
}

// The error object tests true when something went wrong. The frame is returned even then, holding
// whatever was read, so callers check sizes before indexing.
std::shared_ptr<Frame> Read(std::string_view doc) {
  auto frame = std::make_shared<Frame>();
  core::Error err = UnmarshalJSON(doc, *frame);
  EXPECT_FALSE(err) << err.message();
  return frame;
}

// The marker text separates success from an error whose message happens to be empty.
std::string ReadError(std::string_view doc) {
  Frame frame;
  core::Error err = UnmarshalJSON(doc, frame);
  return err ? err.message() : "<no error>";
}

TEST(FrameToJSON, WritesDocuments) {
  struct Case {
    const char* name;
    std::shared_ptr<Frame> frame;
    FrameInclude include;
    std::string want;
  };
  // NaN, null and +Inf all appear as null in the values array, so only the entity lists tell them
  // apart: row 1 for NaN, row 3 for Inf, and row 2, the real null, in neither.
  auto floats = NewFrame(
      "", {NewField<std::optional<double>>("v", std::nullopt, {1.5, kNaN, std::nullopt, kInf})});
  // The label text "<b>" exercises escaping inside a label. The second field has no name, which
  // drops that key, and an empty label set, which is still written as {}.
  auto labelled =
      NewFrame("f", {NewField<int64_t>("a", Labels{{"host", "a"}, {"dc", "<b>"}}, {1}),
                     NewField<std::optional<std::string>>("", Labels{}, {std::nullopt})});
  labelled->RefID = "A";
  labelled->Fields[0]->SetConfig(std::make_shared<FieldConfig>(FieldConfig().SetDecimals(2)));
  // Two conversions worth tracing. 1,000,500 ns is 1 ms with 500 ns left over; -500,000 ns rounds
  // down to -1 ms with 500,000 ns left, so the remainder is never negative here. Raw JSON is
  // copied as it stands, inner space included, but "{" and the empty text are not valid JSON and
  // become null. The byte 0xff is not valid UTF-8 and turns into the replacement character. A
  // column with no entities or nanos gets null in those arrays, which keeps them aligned with the
  // fields.
  const Case cases[] = {
      {"entities for NaN and +Inf, not for the absent element", floats, FrameIncludeDataOnly,
       R"({"data":{"values":[[1.5,null,null,null]],"entities":[{"NaN":[1],"Inf":[3]}]}})"},
      {"empty name and refId: schema begins with fields", floats, FrameIncludeSchemaOnly,
       R"({"schema":{"fields":[{"name":"v","type":"number","typeInfo":{"frame":"float64","nullable":true}}]}})"},
      {"schema with labels and config, then data", labelled, FrameIncludeAll,
       R"({"schema":{"name":"f","refId":"A","fields":[)"
       R"({"name":"a","type":"number","typeInfo":{"frame":"int64"},"labels":{"dc":"\u003cb\u003e","host":"a"},"config":{"decimals":2}},)"
       R"({"type":"string","typeInfo":{"frame":"string","nullable":true},"labels":{}}]},)"
       R"("data":{"values":[[1],[null]]}})"},
      {"any other selector writes an empty object", labelled, static_cast<FrameInclude>(4), "{}"},
      {"no fields", NewFrame(""), FrameIncludeAll,
       R"({"schema":{"fields":[]},"data":{"values":[]}})"},
      {"times below the millisecond go to nanos",
       NewFrame("", {NewField<Time>("t", std::nullopt,
                                    {Time::FromUnixNanos(1000500), Time::FromUnixNanos(-500000),
                                     Time::FromUnixMilli(7)}),
                     NewField<int8_t>("i", std::nullopt, {1, 2, 3})}),
       FrameIncludeDataOnly,
       R"({"data":{"values":[[1,-1,7],[1,2,3]],"nanos":[[500,500000,0],null]}})"},
      {"float forms, float32 at single precision, negative infinity",
       NewFrame("", {NewField<double>("", std::nullopt, {1e-7, 1e21, 123456789.0, -kInf, 0}),
                     NewField<float>("", std::nullopt, {0.1f, 1e-7f, 3, 4, 5})}),
       FrameIncludeDataOnly,
       R"({"data":{"values":[[1e-07,1e+21,123456789,null,0],[0.1,1e-07,3,4,5]],"entities":[{"NegInf":[3]},null]}})"},
      {"strings, raw JSON, bools, enums",
       NewFrame("",
                {NewField<std::string>("", std::nullopt, {"<a&b>", std::string("\xff")}),
                 NewField<RawJson>("", std::nullopt, {RawJson{R"({"a": [1]})"}, RawJson{"{"}}),
                 NewField<std::optional<RawJson>>("", std::nullopt, {RawJson{""}, std::nullopt}),
                 NewField<bool>("", std::nullopt, {true, false}),
                 NewField<EnumItemIndex>("", std::nullopt, {{3}, {65535}})}),
       FrameIncludeDataOnly,
       R"({"data":{"values":[["\u003ca\u0026b\u003e","\ufffd"],[{"a": [1]},null],[null,null],[true,false],[3,65535]]}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the exact text, so key order, spacing and number format are all part of what is
    // checked.
    EXPECT_EQ(Json(*c.frame, c.include), c.want);
  }
}

// Columns must have equal lengths before a document can be written; the single-frame and the list
// writer both refuse the frame.
TEST(FrameToJSON, RowCountErrorsWriteNothing) {
  auto frame = NewFrame("", {NewField<int64_t>("a", std::nullopt, {1, 2, 3}),
                             NewField<int64_t>("b", std::nullopt, {1, 2})});
  auto doc = FrameToJSON(*frame, FrameIncludeAll);
  ASSERT_FALSE(doc.ok());
  EXPECT_EQ(doc.error().message(),
            "frame has different field lengths, field 0 is len 3 but field 1 is len 2");
  Frames frames{frame};
  auto list = MarshalJSON(frames);
  ASSERT_FALSE(list.ok());
  // A null entry in the list is an error, not an empty document.
  EXPECT_EQ(MarshalJSON(Frames{nullptr}).error().message(), "frame can not be nil");
}

TEST(FramesJSON, ArrayOfDocumentsReadsBackInOrder) {
  Frames frames{NewFrame("a", {NewField<int8_t>("x", std::nullopt, {1})}),
                NewFrame("b", {NewField<bool>("y", std::nullopt, {true})})};
  auto doc = MarshalJSON(frames);
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(
      *doc,
      R"([{"schema":{"name":"a","fields":[{"name":"x","type":"number","typeInfo":{"frame":"int8"}}]},"data":{"values":[[1]]}},)"
      R"({"schema":{"name":"b","fields":[{"name":"y","type":"boolean","typeInfo":{"frame":"bool"}}]},"data":{"values":[[true]]}}])");
  // Reading appends: the frame already in the list stays at index 0, and the two from the document
  // follow it.
  Frames read{NewFrame("existing")};
  ASSERT_FALSE(UnmarshalJSON(*doc, read));
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[1]->Name, "a");
  EXPECT_EQ(read[2]->Name, "b");
  EXPECT_EQ(Json(*read[2]), Json(*frames[1]));

  // The first document in this array is readable and the second has an unknown key. The list must
  // stay empty, so nothing is added until the whole array has been read.
  Frames untouched;
  EXPECT_TRUE(UnmarshalJSON(R"([{"schema":{"fields":[]}},{"oops":1}])", untouched));
  EXPECT_TRUE(untouched.empty());
}

// Every element kind, plain and nullable, with values at the edges of their ranges, written,
// read back and written again, field by field equal.
TEST(FrameJSON, RoundTripsEveryFieldTypeExactly) {
  auto meta = std::make_shared<FrameMeta>();
  meta->ExecutedQueryString = "SELECT 1";
  // Custom metadata is JSON text, checked at the end to come back unchanged.
  meta->Custom = R"({"k":[1,2]})";
  // The columns have three rows each and sit at fixed indexes that the loop below relies on. Time
  // comes first because the first column is read through doubles, where its milliseconds still fit
  // exactly. The int64 column holds 2^53 + 1, which no double can represent, so it survives only
  // by being parsed as an integer. Adding or moving a column means updating indexes 9, 10, 11 and
  // 15.
  auto frame = NewFrame(
      "all",
      {NewField<Time>("time", std::nullopt,
                      {Time::FromUnixNanos(1000500), Time::FromUnixNanos(-500000), Time()}),
       NewField<int8_t>("i8", std::nullopt, {-128, 0, 127}),
       NewField<std::optional<int16_t>>("i16", std::nullopt, {-32768, std::nullopt, 32767}),
       NewField<int32_t>("i32", std::nullopt, {-2147483647 - 1, 0, 2147483647}),
       NewField<std::optional<int64_t>>(
           "i64", std::nullopt,
           {std::numeric_limits<int64_t>::min(), std::nullopt, (int64_t{1} << 53) + 1}),
       NewField<uint8_t>("u8", std::nullopt, {0, 1, 255}),
       NewField<std::optional<uint16_t>>("u16", std::nullopt, {0, std::nullopt, 65535}),
       NewField<uint32_t>("u32", std::nullopt, {0, 1, 4294967295u}),
       NewField<std::optional<uint64_t>>("u64", std::nullopt,
                                         {std::numeric_limits<uint64_t>::max(), std::nullopt, 0}),
       NewField<float>("f32", std::nullopt,
                       {0.1f, std::numeric_limits<float>::quiet_NaN(),
                        -std::numeric_limits<float>::infinity()}),
       NewField<std::optional<double>>("f64", std::nullopt, {kNaN, std::nullopt, 0.1}),
       NewField<std::string>("s", Labels{{"a", "1"}}, {"", "x", "\u00e9<>"}),
       NewField<std::optional<bool>>("b", std::nullopt, {true, std::nullopt, false}),
       NewField<std::optional<Time>>(
           "t2", std::nullopt, {std::nullopt, Time::FromUnixNanos(1), Time::FromUnixMilli(5)}),
       NewField<RawJson>("j", std::nullopt,
                         {RawJson{"[1, 2]"}, RawJson{R"({"a":"b"})"}, RawJson{"7"}}),
       NewField<std::optional<RawJson>>("j2", std::nullopt,
                                        {std::nullopt, RawJson{"true"}, RawJson{"null"}}),
       NewField<EnumItemIndex>("e", std::nullopt, {{0}, {1}, {65535}}),
       NewField<std::optional<EnumItemIndex>>("e2", std::nullopt,
                                              {EnumItemIndex{2}, std::nullopt, EnumItemIndex{0}})});
  frame->RefID = "R";
  frame->SetMeta(meta);
  frame->Fields[1]->SetConfig(std::make_shared<FieldConfig>(FieldConfig().SetMin(-1)));

  const std::string doc = Json(*frame);
  auto read = Read(doc);
  // Writing the result again must give the same text. This also covers what the element loop
  // cannot see: FloatAt returns NaN for null as well as for NaN, and only the entities in the text
  // tell the two apart.
  EXPECT_EQ(Json(*read), doc);
  ASSERT_EQ(read->Fields.size(), frame->Fields.size());
  for (size_t f = 0; f < frame->Fields.size(); ++f) {
    SCOPED_TRACE(frame->Fields[f]->Name);
    // The types have to agree first, since values of different element types would never compare
    // equal.
    ASSERT_EQ(read->Fields[f]->Type(), frame->Fields[f]->Type());
    for (size_t r = 0; r < 3; ++r) {
      const Value want = frame->At(f, r);
      const Value got = read->At(f, r);
      // Columns 9 and 10 are the float32 and float64 ones, compared as doubles with two NaNs
      // counted as a match.
      if (f == 9 || f == 10) {  // NaN never compares equal
        const double a = read->FloatAt(f, r).value(), b = frame->FloatAt(f, r).value();
        EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << r << ": " << a << " vs " << b;
      } else if (f == 15 && r == 2) {
        // A raw JSON null literal is written as null, which reads back as an absent element.
        EXPECT_EQ(got, Value(std::optional<RawJson>()));
      } else {
        EXPECT_EQ(got, want) << r;
      }
    }
  }
  EXPECT_EQ(read->Meta->Custom, meta->Custom);
  EXPECT_EQ(read->RefID, "R");
  // Column 11 is the string column, the one created with labels.
  EXPECT_EQ(*read->Fields[11]->Labels, (Labels{{"a", "1"}}));
}

// Each document has a single field, so each case takes the generic path, in which numbers arrive
// as doubles and texts may be parsed into the target type.
TEST(UnmarshalJSON, FirstFieldGoesThroughGenericValues) {
  struct Case {
    const char* name;
    const char* type;
    const char* values;
    std::vector<Value> want;
  };
  // Worked through: 9007199254740993 is 2^53 + 1 and rounds to 2^53. For int8, -1.9 drops its
  // fraction to -1 and 300 wraps to 300 - 256 = 44; for uint16, 65537 becomes 1 and -1 becomes
  // 65535. Integer texts follow their prefix, so "0x10" is 16, "0b11" is 3 and "010" is octal 8. A
  // null gives the zero value in a plain column and an absent element in a nullable one.
  const Case cases[] = {
      {"int64 above 2^53 loses precision",
       "int64",
       "[9007199254740993,null]",
       {int64_t{9007199254740992}, int64_t{0}}},
      {"numbers truncate towards zero, then wrap to the width",
       "int8",
       "[-1.9, 300, \"0x10\", \"010\"]",
       {int8_t{-1}, int8_t{44}, int8_t{16}, int8_t{8}}},
      {"unsigned from text and numbers",
       "uint16",
       "[\"0b11\", 65537, -1]",
       {uint16_t{3}, uint16_t{1}, uint16_t{65535}}},
      {"enum", "enum", "[2, \"7\"]", {EnumItemIndex{2}, EnumItemIndex{7}}},
      {"floats from numbers and spelled-out texts",
       "float64",
       "[1.5, \"2.5\", \"NaN\"]",
       {1.5, 2.5, kNaN}},
      {"nullable: null is absent",
       "*float32",
       "[null, 0.5]",
       {std::optional<float>(), std::optional<float>(0.5f)}},
      {"time from milliseconds, truncated",
       "time.Time",
       "[1.9, -2.5, null]",
       {Time::FromUnixMilli(1), Time::FromUnixMilli(-2), Time()}},
      {"strings, and the text of other values",
       "string",
       "[\"a\", 12, true, [1]]",
       {std::string("a"), std::string("12"), std::string("true"), std::string("[1]")}},
      {"bools", "bool", "[true, null]", {true, false}},
      {"raw JSON takes only null", "*json.RawMessage", "[null]", {std::optional<RawJson>()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string type = c.type;
    // The case names a nullable type with a leading star, but the document wants the plain name
    // and a separate nullable flag. The star is turned into the flag and cut off before the type
    // is inserted.
    std::string nullable = type[0] == '*' ? R"(,"nullable":true)" : "";
    if (!nullable.empty()) type = type.substr(1);
    auto frame = Read(R"({"schema":{"fields":[{"typeInfo":{"frame":")" + type + "\"" + nullable +
                      R"(}}]},"data":{"values":[)" + c.values + "]}}");
    ASSERT_EQ(frame->Fields.size(), 1u);
    // The row count must match before the loop, which indexes rows by the expected list.
    ASSERT_EQ(frame->Rows(), c.want.size());
    for (size_t r = 0; r < c.want.size(); ++r) {
      // Only a plain double NaN takes this branch; everything else, null optionals included, uses
      // ordinary equality.
      if (const double* d = std::get_if<double>(&c.want[r]); d && std::isnan(*d)) {
        EXPECT_TRUE(std::isnan(std::get<double>(frame->At(0, r))));
      } else {
        EXPECT_EQ(frame->At(0, r), c.want[r]) << "row " << r;
      }
    }
  }
}

// The same 2^53 + 1 that the generic path rounds must come through exactly here, as must the
// lowest int64 and the highest uint64. The int8 column in front is there to take the first
// position.
TEST(UnmarshalJSON, LaterFieldsAreTypedAndExact) {
  auto frame = Read(
      R"({"schema":{"fields":[{"typeInfo":{"frame":"int8"}},{"typeInfo":{"frame":"int64"}},)"
      R"({"typeInfo":{"frame":"uint64","nullable":true}},{"typeInfo":{"frame":"json.RawMessage"}},)"
      R"({"typeInfo":{"frame":"time.Time"}}]},)"
      R"("data":{"values":[[1,2],[9007199254740993,-9223372036854775808],)"
      R"([18446744073709551615,null],[ {"a" : 1} ,null],[1,null]]}})");
  EXPECT_EQ(frame->At(1, 0), Value(int64_t{9007199254740993}));
  EXPECT_EQ(frame->At(1, 1), Value(std::numeric_limits<int64_t>::min()));
  EXPECT_EQ(frame->At(2, 0), Value(std::optional<uint64_t>(18446744073709551615u)));
  EXPECT_EQ(frame->At(2, 1), Value(std::optional<uint64_t>()));
  // Spaces inside the raw value are kept and those around it are dropped.
  EXPECT_EQ(frame->At(3, 0), Value(RawJson{R"({"a" : 1})"}));
  // In a plain column null reads as the zero value: an empty raw text here and the zero time
  // below.
  EXPECT_EQ(frame->At(3, 1), Value(RawJson{}));
  EXPECT_EQ(frame->At(4, 1), Value(Time()));
}

// The keys of the data object may come in either order, so offsets and row lists seen before the
// values must still take effect.
TEST(UnmarshalJSON, EntitiesAndNanosApplyInAnyOrder) {
  const char* schema =
      R"("schema":{"fields":[{"typeInfo":{"frame":"time.Time"}},{"typeInfo":{"frame":"float32","nullable":true}}]})";
  // Both strings hold the same content with the keys reversed. Each side array has one entry per
  // field, null where the field has nothing to adjust: entities skip the time column and nanos
  // skip the float column.
  const char* dataOrders[] = {
      R"({"values":[[1,-1],[null,2]],"entities":[null,{"NaN":[0],"NegInf":[1]}],"nanos":[[500,500000],null]})",
      R"({"nanos":[[500,500000],null],"entities":[null,{"NaN":[0],"NegInf":[1]}],"values":[[1,-1],[null,2]]})",
  };
  for (const char* data : dataOrders) {
    SCOPED_TRACE(data);
    auto frame = Read(std::string("{") + schema + R"(,"data":)" + data + "}");
    // 1 ms plus 500 ns gives 1,000,500, and -1 ms plus 500,000 gives -500,000, the reverse of the
    // split made when writing.
    EXPECT_EQ(frame->At(0, 0), Value(Time::FromUnixNanos(1000500)));
    EXPECT_EQ(frame->At(0, 1), Value(Time::FromUnixNanos(-500000)));
    auto nan = std::get<std::optional<float>>(frame->At(1, 0));
    // Row 0 is null in the values, but its entity entry makes it a present NaN. Row 1 held 2 and
    // is replaced by negative infinity.
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
    EXPECT_EQ(frame->At(1, 1),
              Value(std::optional<float>(-std::numeric_limits<float>::infinity())));
  }
}

TEST(UnmarshalJSON, Errors) {
  // Prefixes left open for the data part. In the two-field one the first column is read
  // generically and the second by type, so the same kind of mistake gives a different message
  // depending on the column it is in.
  const std::string twoFields =
      R"({"schema":{"fields":[{"typeInfo":{"frame":"int64"}},{"typeInfo":{"frame":"int8"}}]},)";
  const std::string oneFloat = R"({"schema":{"fields":[{"typeInfo":{"frame":"float64"}}]},)";
  struct Case {
    const char* name;
    std::string doc;
    std::string wantSubstring;
  };
  // The first column sets the row count. A later one with more elements fails where its closing
  // bracket was due, and one with fewer fails where another element was due. Later integers are
  // also strict: 128 is out of range for int8 and 1.5 is refused, whereas the first column would
  // wrap or truncate them. The entity case uses index 1 on a single row, one past the end. The
  // last case has an empty expected text, which matches any message, so it asks only that some
  // error occurs.
  const Case cases[] = {
      {"data without schema", R"({"data":{"values":[[1]]}})",
       "fields is nil, malformed key order or frame without schema"},
      {"data before schema", R"({"data":{"values":[]},"schema":{"fields":[]}})",
       "fields is nil, malformed key order or frame without schema"},
      {"unexpected top-level key", R"({"schema":{"fields":[]},"extra":1})",
       "bind l1: unexpected field: extra"},
      {"unknown field type", R"({"schema":{"fields":[{"typeInfo":{"frame":"decimal"}}]}})",
       "unknown field type: decimal"},
      {"later field one element more", twoFields + R"("data":{"values":[[1],[1,2]]}})",
       "expected close array"},
      {"later field one element fewer", twoFields + R"("data":{"values":[[1,2],[1]]}})",
       "expected array"},
      {"later int out of range", twoFields + R"("data":{"values":[[1],[128]]}})", "out of range"},
      {"later int not an integer", twoFields + R"("data":{"values":[[1],[1.5]]}})",
       "expected an integer"},
      {"first int from a bool", twoFields + R"("data":{"values":[[true]]}})",
       "unable to convert int64 in json [bool]"},
      {"first int from an object", twoFields + R"("data":{"values":[[{}]]}})",
       "unable to convert int64 in json [map[string]interface {}]"},
      {"first float from an array", oneFloat + R"("data":{"values":[[[1]]]}})",
       "unable to convert float64 in json [[]interface {}]"},
      {"first float from bad text", oneFloat + R"("data":{"values":[["x"]]}})", "invalid syntax"},
      {"first time from text",
       R"({"schema":{"fields":[{"typeInfo":{"frame":"time.Time"}}]},"data":{"values":[["1"]]}})",
       "error reading time"},
      {"more value arrays than fields", oneFloat + R"("data":{"values":[[1],[2]]}})",
       "values holds 2 arrays but the frame has 1 fields"},
      {"entity row out of range", oneFloat + R"("data":{"values":[[1]],"entities":[{"NaN":[1]}]}})",
       "row index 1 out of range"},
      {"entities for a field that is not a float field",
       twoFields + R"("data":{"values":[[1],[1]],"entities":[{"Inf":[0]}]}})", "not a float field"},
      {"nanos for a row that does not exist",
       R"({"schema":{"fields":[{"typeInfo":{"frame":"time.Time"}}]},"data":{"values":[[1]],"nanos":[[1,2]]}})",
       "2 entries for 1 rows"},
      {"malformed JSON", R"({"schema":)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = ReadError(c.doc);
    // Needed besides the substring test, because an empty expected text would also be found in the
    // success marker.
    EXPECT_NE(got, "<no error>");
    EXPECT_NE(got.find(c.wantSubstring), std::string::npos) << got;
  }
}

}  // namespace
}  // namespace orbiq::data
