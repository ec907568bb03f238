/*
 * Checks the JSON form of query responses in both directions. The writing tests compare exact
 * text, because key order, escaping and the status fallbacks are part of the format. The reading
 * tests cover round trips, unordered keys, error messages and what remains after a failed read.
 * Writing turns unset or invalid statuses into something else or leaves them out, whereas reading
 * stores the number as it stands, so the two sides are not symmetric for such values.
 */
#include "backend/response_json.h"

#include <gtest/gtest.h>

#include "core/context.h"
#include "data/field.h"
#include "data/frame.h"
#include "data/frame_json.h"

namespace orbiq::backend {
namespace {

// Holds the awkward contents: a missing number, and label and cell text with the characters <, >
// and & that the writer may have to escape.
std::shared_ptr<data::Frame> sampleFrame() {
  return data::NewFrame(
      "cpu", {data::NewField<std::optional<double>>("value", std::nullopt, {1.5, std::nullopt}),
              data::NewField<std::string>("host", data::Labels{{"dc", "<eu>"}}, {"a", "b&c"})});
}

// Gives the expected text of a frame from the frame writer itself, so these tests check how frames
// are embedded and not how they are encoded.
std::string frameJSON(const data::Frame& frame) { return data::MarshalJSON(frame).value(); }

TEST(ResponseJSONTest, WritesDataResponse) {
  auto frame = sampleFrame();
  struct Case {
    std::string name;
    DataResponse response;
    std::string want;
  };
  std::vector<Case> cases;
  // An unset status without an error is written as 200.
  cases.push_back({"nothing set", DataResponse{}, R"({"status":200})"});
  {
    DataResponse r;
    // The status comes from the error when none is set. The deadline must be recognised through
    // the added prefix, giving 504 and not the general 500.
    r.Error = core::WrapPrefix("query", core::ErrorDeadlineExceeded);
    cases.push_back(
        {"error wrapping a deadline, status unset", r,
         R"({"error":"query: context deadline exceeded","errorSource":"","status":504})"});
  }
  {
    DataResponse r;
    r.Error = core::NewError("bad <sql> & more");
    r.Status = 400;
    r.ErrorSource = "downstream";
    cases.push_back(
        {"error with valid status and source", r,
         R"({"error":"bad \u003csql\u003e \u0026 more","errorSource":"downstream","status":400})"});
  }
  {
    DataResponse r;
    r.Error = core::NewError("x");
    // An invalid status next to an error falls back to 500. The next case has the same 700 without
    // an error, and there the status is left out altogether.
    r.Status = 700;
    cases.push_back(
        {"error with invalid status", r, R"({"error":"x","errorSource":"","status":500})"});
  }
  {
    DataResponse r;
    r.Status = 700;
    cases.push_back({"invalid status without error", r, "{}"});
  }
  {
    DataResponse r;
    // Just below the lowest accepted status. A set but invalid status is dropped, unlike an unset
    // one, which becomes 200.
    r.Status = 99;
    cases.push_back({"status below the valid range", r, "{}"});
  }
  {
    DataResponse r;
    r.Status = 201;
    // A null frame keeps its place in the array as null, so the positions of the frames survive.
    r.Frames = {frame, nullptr};
    cases.push_back({"frames, a null one as null", r,
                     R"({"status":201,"frames":[)" + frameJSON(*frame) + R"(,null]})"});
  }
  for (const Case& c : cases) {
    auto got = MarshalJSON(c.response);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(ResponseJSONTest, WritesRefIDsInByteOrder) {
  QueryDataResponse empty;
  EXPECT_EQ(MarshalJSON(empty).value(), R"({"results":{}})");

  QueryDataResponse qdr;
  // Inserted out of order on purpose. In byte order upper case comes first: "A" is 65, "B" is 66
  // and "b" is 98.
  qdr.Responses["b"].Status = 202;
  qdr.Responses["B"] = DataResponse{};
  // An ordinary error with no status set is written with 500, in contrast to the 504 of a
  // deadline.
  qdr.Responses["A"].Error = core::NewError("e");
  EXPECT_EQ(MarshalJSON(qdr).value(),
            R"({"results":{"A":{"error":"e","errorSource":"","status":500},)"
            R"("B":{"status":200},"b":{"status":202}}})");
}

TEST(ResponseJSONTest, FrameWriteErrorIsReturned) {
  // Two values against one make the frame invalid. The frame writer's message has to come out
  // unchanged, without a prefix naming the response.
  auto frame = data::NewFrame("bad", {data::NewField<double>("a", std::nullopt, {1.0, 2.0}),
                                      data::NewField<double>("b", std::nullopt, {1.0})});
  QueryDataResponse qdr;
  qdr.Responses["A"].Frames = {frame};
  auto got = MarshalJSON(qdr);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(),
            "frame has different field lengths, field 0 is len 2 but field 1 is len 1");
}

TEST(ResponseJSONTest, RoundTrips) {
  QueryDataResponse qdr;
  // This reference and the one to "B" are each used only before the next insertion into Responses.
  DataResponse& a = qdr.Responses["A"];
  a.Frames = {sampleFrame(), nullptr, data::NewFrame("empty")};
  a.Status = 206;
  DataResponse& b = qdr.Responses["B"];
  b.Error = core::NewError("100% used \"disk\"\n<now>");
  b.ErrorSource = "plugin";
  b.Status = 502;
  qdr.Responses["C"] = DataResponse{};
  // An empty refID is a legal key and has to survive the trip like the others.
  qdr.Responses[""].Status = 200;

  std::string json = MarshalJSON(qdr).value();
  QueryDataResponse back;
  // This entry must be gone after the read, which shows that a successful read replaces the old
  // contents and does not merge into them.
  back.Responses["stale"] = DataResponse{};
  // The returned error converts to true on failure, so a false value means the read succeeded.
  ASSERT_FALSE(UnmarshalJSON(json, back));
  ASSERT_EQ(back.Responses.size(), 4u);
  EXPECT_EQ(back.Responses.count("stale"), 0u);
  EXPECT_EQ(back.Responses["B"].Error.message(), "100% used \"disk\"\n<now>");
  EXPECT_EQ(back.Responses["B"].ErrorSource, "plugin");
  EXPECT_EQ(back.Responses["B"].Status.Code(), 502);
  // The default response had no status, but it was written as 200, and that is what comes back.
  EXPECT_EQ(back.Responses["C"].Status.Code(), 200);
  EXPECT_EQ(back.Responses[""].Status.Code(), 200);
  ASSERT_EQ(back.Responses["A"].Frames.size(), 3u);
  EXPECT_EQ(back.Responses["A"].Frames[1], nullptr);
  ASSERT_NE(back.Responses["A"].Frames[0], nullptr);
  EXPECT_EQ(back.Responses["A"].Frames[0]->Name, "cpu");
  // Writing the result again must give the same bytes. This covers the parts of the frames not
  // compared one by one above.
  EXPECT_EQ(MarshalJSON(back).value(), json);
}

TEST(ResponseJSONTest, ReadsKeysInAnyOrderWithoutValidating) {
  QueryDataResponse qdr;
  ASSERT_FALSE(UnmarshalJSON(
      R"({"results":{"A":{"status":700,"errorSource":"s","frames":[],"error":"e"},"B":{}}})", qdr));
  ASSERT_EQ(qdr.Responses.size(), 2u);
  // The writer would not emit 700, but the reader keeps it. A response without a status reads as 0
  // and is not given the default of 200.
  EXPECT_EQ(qdr.Responses["A"].Status.Code(), 700);
  EXPECT_EQ(qdr.Responses["A"].Error.message(), "e");
  EXPECT_EQ(qdr.Responses["A"].ErrorSource, "s");
  EXPECT_TRUE(qdr.Responses["A"].Frames.empty());
  EXPECT_FALSE(qdr.Responses["B"].Error);
  EXPECT_EQ(qdr.Responses["B"].Status.Code(), 0);
}

TEST(ResponseJSONTest, ReadErrors) {
  // In the messages, l1 is the top-level object and l2 a single response. The last value is one
  // more than the largest int32, 2147483647.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"results":{},"x":1})", "bind l1: unexpected field: x"},
      {R"({"x":1,"results":{}})", "bind l1: unexpected field: x"},
      {R"({"results":{},"results":{}})", "read results: already found results"},
      {R"({"results":{"A":{"status":200,"foo":1}}})", "bind l2: unexpected field: foo"},
      {R"({"results":{"A":{"status":2147483648}}})",
       "read status: value 2147483648 overflows int32"},
  };
  for (const auto& [json, want] : cases) {
    QueryDataResponse qdr;
    core::Error err = UnmarshalJSON(json, qdr);
    ASSERT_TRUE(err) << json;
    EXPECT_EQ(err.message(), want) << json;
  }
  // Failures of the JSON reader and of the frame reader come through as they are.
  for (std::string json :
       {R"({"results":)", R"([])", R"({"results":[]})", R"({"results":{"A":{"error":1}}})",
        R"({"results":{"A":{"status":1.5}}})", R"({"results":{"A":{"frames":{}}}})",
        R"({"results":{"A":{"frames":[{"schema":7}]}}})"}) {
    QueryDataResponse qdr;
    EXPECT_TRUE(UnmarshalJSON(json, qdr)) << json;
  }
}

TEST(ResponseJSONTest, FailedReadKeepsWhatWasRead) {
  QueryDataResponse qdr;
  // "A" is complete before the unknown field in "B" stops the read, and "C" is never reached. The
  // outcome for the half-read "B" is left unasserted.
  core::Error err =
      UnmarshalJSON(R"({"results":{"A":{"status":201},"B":{"status":202,"bad":0},"C":{}}})", qdr);
  ASSERT_TRUE(err);
  // Counted before the lookup below, because operator[] would create a missing entry and hide its
  // absence.
  EXPECT_EQ(qdr.Responses.count("A"), 1u);
  EXPECT_EQ(qdr.Responses["A"].Status.Code(), 201);
  EXPECT_EQ(qdr.Responses.count("C"), 0u);
}

}  // namespace
}  // namespace orbiq::backend
