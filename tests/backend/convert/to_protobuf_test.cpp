/*
 * Converts small hand-built backend responses to wire messages and checks statuses, frame bytes,
 * errors and enum values. Expected frame bytes come from running data::MarshalArrow on the same
 * frames, not from stored data. The query response conversion is called in two ways: with an
 * lvalue, which leaves the frames in the response, and with an rvalue, which gives them up. It
 * returns a result that must be checked with ok() before the message is read, while the health,
 * resource and stream conversions return the message directly.
 */
#include "backend/convert/to_protobuf.h"

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "data/arrow.h"
#include "data/field.h"
#include "data/frame.h"

namespace orbiq::backend::convert {
namespace {

// The frame has no RefID, so the conversion has one to fill in.
std::shared_ptr<data::Frame> smallFrame(std::string name) {
  return data::NewFrame(std::move(name),
                        {data::NewField("v", std::nullopt, std::vector<double>{1.5, 2.5})});
}

// Marks an error as a refused connection through its traits, so the status can be picked without
// relying on the message text.
core::ErrorTraits refusedTraits() {
  core::ErrorTraits t;
  t.connectionRefused = true;
  return t;
}

TEST(ConvertQueryDataResponseTest, StatusOutcomes) {
  core::Error plain = core::NewError("boom");
  // Wrapped on purpose: the deadline has to be recognised through the added prefix.
  core::Error deadline = core::WrapPrefix("query failed", core::ErrorDeadlineExceeded);
  core::Error refused =
      core::WrapPrefix("dial", core::NewError("connection refused", refusedTraits()));
  struct Case {
    const char* name;
    core::Error error;
    int status;
    int wire;
  };
  // Without an error, an unset status becomes 200 and one outside the valid range becomes 0: 599
  // is kept, while 42 and 600 are not. With an error, a valid status such as 404 is kept; an unset
  // or invalid one is replaced by a status derived from the error, 504 for a deadline, 502 for a
  // refused connection and 500 otherwise.
  const std::vector<Case> cases = {
      {"no error, unset", {}, 0, 200},
      {"no error, valid", {}, 201, 201},
      {"no error, 599", {}, 599, 599},
      {"no error, 42", {}, 42, 0},
      {"no error, 600", {}, 600, 0},
      {"error, valid status kept", plain, 404, 404},
      {"error, unset, plain", plain, 0, 500},
      {"error, unset, deadline", deadline, 0, 504},
      {"error, invalid, refused", refused, 42, 502},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend::QueryDataResponse resp;
    resp.Responses["A"] = DataResponse{{}, c.error, c.status, "downstream"};
    auto msg = ConvertToProtobuf::QueryDataResponse(resp);
    ASSERT_TRUE(msg.ok()) << msg.error().message();
    const pluginv2::DataResponse& out = msg->responses().at("A");
    EXPECT_EQ(out.status(), c.wire);
    EXPECT_EQ(out.error(), c.error ? c.error.message() : "");
    EXPECT_EQ(out.errorsource(), "downstream");
    EXPECT_EQ(out.frames_size(), 0);
    EXPECT_TRUE(out.jsonmeta().empty());
  }
}

TEST(ConvertQueryDataResponseTest, FramesTakeTheirEntrysRefIDAndEncodeInOrder) {
  auto a1 = smallFrame("a1");
  auto a2 = smallFrame("a2");
  // A RefID that is already set must survive; only an empty one takes the key of its response
  // entry.
  a2->RefID = "own";
  auto b = smallFrame("b");
  backend::QueryDataResponse resp;
  resp.Responses["A"].Frames = {a1, a2};
  resp.Responses["B"].Frames = {b};

  auto msg = ConvertToProtobuf::QueryDataResponse(resp);
  ASSERT_TRUE(msg.ok()) << msg.error().message();
  // The response shares ownership of these frames, so the RefID written during the conversion is
  // visible through the test's own pointers.
  EXPECT_EQ(a1->RefID, "A");
  EXPECT_EQ(a2->RefID, "own");
  EXPECT_EQ(b->RefID, "B");
  const auto& frames = msg->responses().at("A").frames();
  ASSERT_EQ(frames.size(), 2);
  // Encoded here, after the conversion, so that the expected bytes come from a frame whose RefID
  // is already filled in.
  EXPECT_EQ(frames[0], *data::MarshalArrow(*a1));
  EXPECT_EQ(frames[1], *data::MarshalArrow(*a2));
  EXPECT_EQ(msg->responses().at("B").frames(0), *data::MarshalArrow(*b));
}

// The consuming conversion writes the same files and holds no frame once it is done: each one
// goes as soon as its file is written.
TEST(ConvertQueryDataResponseTest, ConsumingReleasesEveryFrame) {
  backend::QueryDataResponse resp;
  resp.Responses["A"].Frames = {smallFrame("a1"), smallFrame("a2")};
  resp.Responses["B"].Frames = {smallFrame("b")};
  // The lvalue call leaves the frames in place, so the same response can be converted again below.
  // It also fills in the RefIDs first, so both calls encode identical frames.
  auto expected = ConvertToProtobuf::QueryDataResponse(resp);
  ASSERT_TRUE(expected.ok());
  // Weak pointers observe the frames without owning them; shared ones would keep them alive and
  // expired() could never be true. They have to be collected before the response is moved from.
  std::vector<std::weak_ptr<data::Frame>> frames;
  for (const auto& [refID, response] : resp.Responses) {
    for (const auto& frame : response.Frames) frames.push_back(frame);
  }

  auto msg = ConvertToProtobuf::QueryDataResponse(std::move(resp));
  ASSERT_TRUE(msg.ok()) << msg.error().message();
  // The response was the frames' only owner, so an expired pointer means that the conversion let
  // go of its frame.
  for (const auto& frame : frames) EXPECT_TRUE(frame.expired());
  // Compares the messages by field. Serialized bytes would not do, as protobuf does not fix the
  // order of map entries.
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*msg, *expected));
}

TEST(ConvertQueryDataResponseTest, FailuresReturnNoMessage) {
  backend::QueryDataResponse withNil;
  withNil.Responses["A"].Frames = {smallFrame("ok")};
  // The null frame follows a good one, and entry A is entirely good: a single bad frame fails the
  // whole response instead of giving a partial message.
  withNil.Responses["B"].Frames = {smallFrame("ok"), nullptr};
  auto nilResult = ConvertToProtobuf::QueryDataResponse(withNil);
  ASSERT_FALSE(nilResult.ok());
  EXPECT_EQ(nilResult.error().message(), "frame can not be nil");

  // A frame whose fields differ in length cannot be encoded.
  auto uneven =
      data::NewFrame("uneven", {data::NewField("a", std::nullopt, std::vector<double>{1}),
                                data::NewField("b", std::nullopt, std::vector<double>{})});
  backend::QueryDataResponse bad;
  bad.Responses["A"].Frames = {uneven};
  auto badResult = ConvertToProtobuf::QueryDataResponse(bad);
  ASSERT_FALSE(badResult.ok());
  // The encoder's error text must come through unchanged, with no prefix added.
  EXPECT_EQ(badResult.error().message(), data::MarshalArrow(*uneven).error().message());
}

TEST(ConvertToProtobufTest, HealthResourceAndStreamResults) {
  const std::vector<std::pair<HealthStatus, pluginv2::CheckHealthResponse::HealthStatus>> health = {
      {HealthStatusUnknown, pluginv2::CheckHealthResponse::UNKNOWN},
      {HealthStatusOk, pluginv2::CheckHealthResponse::OK},
      {HealthStatusError, pluginv2::CheckHealthResponse::ERROR},
  };
  for (const auto& [status, wire] : health) {
    auto msg = ConvertToProtobuf::CheckHealthResponse({status, "msg", R"({"a":1})"});
    EXPECT_EQ(msg.status(), wire);
    EXPECT_EQ(msg.message(), "msg");
    EXPECT_EQ(msg.jsondetails(), R"({"a":1})");
  }
  // An undeclared health status throws instead of returning an error, because it is a mistake in
  // the calling code.
  try {
    ConvertToProtobuf::CheckHealthResponse({static_cast<HealthStatus>(7), "", ""});
    // Reached only if the conversion did not throw; without it the test would pass silently.
    ADD_FAILURE() << "an unknown health status must be refused";
  } catch (const core::ProgrammingError& e) {
    EXPECT_STREQ(e.what(), "unsupported protobuf health status type in sdk");
  }

  auto res = ConvertToProtobuf::CallResourceResponse(
      {404, {{"Content-Type", {"text/plain"}}, {"X-Multi", {"a", "b"}}}, "not found"});
  EXPECT_EQ(res.code(), 404);
  EXPECT_EQ(res.body(), "not found");
  ASSERT_EQ(res.headers().size(), 2u);
  EXPECT_EQ(res.headers().at("X-Multi").values_size(), 2);
  EXPECT_EQ(res.headers().at("X-Multi").values(1), "b");

  backend::SubscribeStreamResponse sub{SubscribeStreamStatusNotFound,
                                       std::make_shared<InitialData>(R"({"x":1})")};
  auto subMsg = ConvertToProtobuf::SubscribeStreamResponse(sub);
  EXPECT_EQ(subMsg.status(), pluginv2::SubscribeStreamResponse::NOT_FOUND);
  EXPECT_EQ(subMsg.data(), R"({"x":1})");
  // A response without initial data must give empty data, not fail on the missing pointer.
  EXPECT_EQ(ConvertToProtobuf::SubscribeStreamResponse({}).data(), "");

  // Numbers outside the declared enum pass through unchanged (open enums).
  auto pub =
      ConvertToProtobuf::PublishStreamResponse({static_cast<PublishStreamStatus>(5), R"({"y":2})"});
  EXPECT_EQ(static_cast<int>(pub.status()), 5);
  EXPECT_EQ(pub.data(), R"({"y":2})");
  EXPECT_EQ(ConvertToProtobuf::StreamPacket({"p"}).data(), "p");
}

}  // namespace
}  // namespace orbiq::backend::convert
