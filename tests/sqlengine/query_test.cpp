/*
 * Pins down how a data query becomes a Query and how results are gathered in a Response. A JSON
 * model and its envelope go through GetQuery, which decodes them, fails with ErrorJSON on bad
 * input, and on request forwards HTTP headers into the connection arguments through applyHeaders.
 * Those arguments are compared as exact text, so key order, spacing and escaping are part of the
 * contract. The remaining tests cover copying a query with new SQL and filling one Response from
 * several threads at once.
 */
#include "sqlengine/query.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace orbiq::sqlengine {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The envelope values differ from the ones a test puts into the JSON, so a check can tell which of
// the two sources won.
backend::DataQuery dataQuery(std::string json) {
  backend::DataQuery dq;
  dq.RefID = "A";
  dq.JSON = std::move(json);
  dq.Interval = std::chrono::seconds(15);
  dq.MaxDataPoints = 500;
  dq.TimeRange.From = core::Time::FromUTC(2024, 1, 1);
  dq.TimeRange.To = core::Time::FromUTC(2024, 1, 2);
  return dq;
}

// The logger's callback captures this, so an instance must stay where it was built; a copy's
// logger would still write to the first object's lines. Declaring lines before logger also means
// the vector is destroyed after it.
struct QueryLogCapture {
  std::vector<std::string> lines;
  std::shared_ptr<observability::log::Logger> logger =
      observability::log::NewLineLogger([this](std::string_view l) { lines.emplace_back(l); });
};

TEST(GetQueryTest, DecodesTheQueryModel) {
  // Keys match without regard to case: FORMAT, fillmode and VALUE are written differently from the
  // spellings used in other tests. An unknown key is no error.
  auto q = GetQuery(dataQuery(R"({"rawSql":"SELECT 1","FORMAT":1,"connectionArgs": { "a" : [1] },
      "fillmode":{"mode":2,"VALUE":1.5},"schema":"s","table":"t","column":"c",
      "refId":"ignored","maxDataPoints":1,"unknown":true})"),
                    {}, false);
  ASSERT_TRUE(q.ok()) << q.error().message();
  EXPECT_EQ((*q)->RawSQL, "SELECT 1");
  EXPECT_EQ((*q)->Format, FormatOptionTable);
  EXPECT_EQ((*q)->connectionArgs(), R"({ "a" : [1] })") << "raw text, white space kept";
  ASSERT_TRUE((*q)->FillMissing);
  EXPECT_EQ((*q)->FillMissing->Mode, data::FillModeValue);
  EXPECT_EQ((*q)->FillMissing->Value, 1.5);
  EXPECT_EQ((*q)->Schema, "s");
  EXPECT_EQ((*q)->Table, "t");
  EXPECT_EQ((*q)->Column, "c");
  // The envelope wins over the model: the JSON says "ignored" and 1, yet "A" and 500 come out.
  EXPECT_EQ((*q)->RefID, "A");
  EXPECT_EQ((*q)->MaxDataPoints, 500);
  EXPECT_EQ((*q)->Interval, std::chrono::seconds(15));
  EXPECT_TRUE((*q)->TimeRange.To.Equal(core::Time::FromUTC(2024, 1, 2)));
}

TEST(GetQueryTest, EmptyObjectsAndNullsGiveDefaults) {
  // A null field counts as absent here, so both inputs must give the same defaults.
  for (std::string json : {"{}", R"({"rawSql":null,"format":null,"fillMode":null})"}) {
    SCOPED_TRACE(json);
    auto q = GetQuery(dataQuery(json), {}, false);
    ASSERT_TRUE(q.ok());
    EXPECT_EQ((*q)->RawSQL, "");
    EXPECT_EQ((*q)->Format, FormatOptionTimeSeries);
    EXPECT_FALSE((*q)->FillMissing);
    EXPECT_TRUE((*q)->connectionArgs().empty());
  }
  // Present arguments stay present, whatever their kind.
  EXPECT_EQ((*GetQuery(dataQuery(R"({"connectionArgs":{}})"), {}, false))->connectionArgs(), "{}");
  EXPECT_EQ((*GetQuery(dataQuery(R"({"connectionArgs":null})"), {}, false))->connectionArgs(),
            "null");
  // A number that matches no known format is kept as it is; decoding checks the type and range,
  // not the meaning.
  EXPECT_EQ((*GetQuery(dataQuery(R"({"format":7})"), {}, false))->Format, 7u);
}

TEST(GetQueryTest, DecodingFailuresAreErrorJSON) {
  // Format must be a whole number that fits 32 unsigned bits: 4294967296 is 2^32, one past the
  // largest. A null document is refused, although null is fine for a single field.
  const std::vector<std::string> bad = {
      R"({"format":"table"})",
      R"({"format":-1})",
      R"({"format":1.5})",
      R"({"format":4294967296})",
      R"({"rawSql":1})",
      R"({"fillMode":"null"})",
      R"({"fillMode":{"Mode":"x"}})",
      "[1]",
      "{",
      "",
      "null",
  };
  for (const std::string& json : bad) {
    SCOPED_TRACE(json);
    auto q = GetQuery(dataQuery(json), {}, false);
    ASSERT_FALSE(q.ok());
    EXPECT_TRUE(core::Is(q.error(), ErrorJSON));
    EXPECT_THAT(q.error().message(), StartsWith("error unmarshaling query JSON the Query Model: "));
    // The 2 stands for the ": " after the prefix, so a longer message proves that a specific cause
    // follows it.
    EXPECT_GT(q.error().message().size(), ErrorJSON.message().size() + 2);
  }
}

TEST(ApplyHeadersTest, PutsHeadersIntoConnectionArguments) {
  const backend::HTTPHeaders headers = {{"Authorization", {"Bearer <t>&"}},
                                        {"X-Extra", {"a", "b"}}};
  struct Case {
    std::string args;  // "" means absent
    std::string want;
  };
  const std::vector<Case> cases = {
      {"",
       R"({"orbiq-http-headers":{"Authorization":["Bearer \u003ct\u003e\u0026"],"X-Extra":["a","b"]}})"},
      {"null",
       R"({"orbiq-http-headers":{"Authorization":["Bearer \u003ct\u003e\u0026"],"X-Extra":["a","b"]}})"},
      {R"({"z":1e21,"a":{"y":2,"b":[true,null]},"orbiq-http-headers":"old","n":100})",
       R"({"a":{"b":[true,null],"y":2},"n":100,"orbiq-http-headers":{"Authorization":["Bearer \u003ct\u003e\u0026"],"X-Extra":["a","b"]},"z":1e+21})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Query q;
    // Absent means a null pointer, not a pointer to an empty string, so the empty case leaves the
    // field unset.
    if (!c.args.empty()) q.ConnectionArgs = std::make_shared<const std::string>(c.args);
    applyHeaders(q, headers);
    EXPECT_EQ(q.connectionArgs(), c.want);
  }
}

TEST(ApplyHeadersTest, LeavesNonObjectArgumentsAndWarns) {
  for (std::string args : {"[1,2]", "\"x\"", "{bad"}) {
    SCOPED_TRACE(args);
    QueryLogCapture log;
    Query q;
    q.ConnectionArgs = std::make_shared<const std::string>(args);
    applyHeaders(q, {{"Cookie", {"c"}}}, log.logger);
    // Arguments that cannot hold a header key, whether valid JSON of another kind or broken text,
    // must survive byte for byte, with one warning as the only trace.
    EXPECT_EQ(q.connectionArgs(), args);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_THAT(log.lines[0], HasSubstr("\"@level\":\"warn\""));
    EXPECT_THAT(log.lines[0], HasSubstr("Failed to apply headers: "));
  }
}

TEST(GetQueryTest, ForwardsHeadersOnlyWhenAsked) {
  const backend::HTTPHeaders headers = {{"Cookie", {"c=1"}}};
  auto off = GetQuery(dataQuery("{}"), headers, false);
  EXPECT_TRUE((*off)->connectionArgs().empty());
  // The model has no connectionArgs, so forwarding has to create the object, not just extend one.
  auto on = GetQuery(dataQuery("{}"), headers, true);
  EXPECT_EQ((*on)->connectionArgs(), R"({"orbiq-http-headers":{"Cookie":["c=1"]}})");
}

TEST(QueryTest, WithSQLSharesArgumentsAndFillMode) {
  Query q;
  q.RawSQL = "a";
  q.RefID = "B";
  q.ConnectionArgs = std::make_shared<const std::string>("{}");
  q.FillMissing = std::make_shared<const data::FillMissing>();
  auto copy = q.WithSQL("b");
  EXPECT_EQ(copy->RawSQL, "b");
  EXPECT_EQ(q.RawSQL, "a");
  EXPECT_EQ(copy->RefID, "B");
  // Comparing addresses, not contents, shows that the copy shares these objects. That works
  // because both point to const data, which neither query can change through them.
  EXPECT_EQ(copy->ConnectionArgs.get(), q.ConnectionArgs.get());
  EXPECT_EQ(copy->FillMissing.get(), q.FillMissing.get());
}

TEST(ResponseTest, SetFromManyTasksKeepsOnePerRefID) {
  auto response = NewResponse();
  std::vector<std::thread> tasks;
  for (int i = 0; i < 16; ++i) {
    // i is captured by value because the loop goes on changing it while the threads run; response
    // can be a reference since the threads are joined before it goes away.
    tasks.emplace_back([&, i] {
      backend::DataResponse dr;
      dr.Error = core::NewError(std::to_string(i));
      response->Set(i % 2 ? "odd" : std::to_string(i), std::move(dr));
    });
  }
  for (auto& t : tasks) t.join();
  // The joins come first, so no Set can still be running during Take. The odd numbers make eight
  // calls with the same ID, which must collapse into one entry without disturbing the others.
  EXPECT_EQ(response->Take().Responses.size(), 9u);  // 8 even IDs and one "odd"
}

}  // namespace
}  // namespace orbiq::sqlengine
