/*
 * Checks that StreamSender turns JSON text, raw bytes and data frames into packets and hands them
 * to the StreamPacketSender it was built on. RecordingSender keeps the Data of the packets it
 * accepts, or returns a preset error instead, so a test can compare what was delivered with what
 * was returned. Input that fails validation or encoding has to leave the recorded list unchanged.
 */
#include "backend/stream.h"

#include <gtest/gtest.h>

#include "data/field.h"
#include "data/frame_json.h"

namespace orbiq::backend {
namespace {

struct RecordingSender : StreamPacketSender {
  std::vector<std::string> packets;
  core::Error fail;
  core::Error Send(const StreamPacket& packet) override {
    // A set fail returns before the push, so packets holds just the accepted sends.
    if (fail) return fail;
    packets.push_back(packet.Data);
    return {};
  }
};

TEST(StreamSenderTest, SendJSONAndBytes) {
  RecordingSender packets;
  StreamSender sender(packets);
  EXPECT_FALSE(sender.SendJSON(R"( {"a": [1, 2]} )"));
  core::Error err = sender.SendJSON(R"({"a":)");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "invalid JSON data");
  EXPECT_EQ(sender.SendJSON("").message(), "invalid JSON data");
  EXPECT_FALSE(sender.SendBytes("not json {"));
  // The JSON arrives with its outer spaces intact: SendJSON validates the text but does not
  // reformat it. The two rejected texts left no packet.
  EXPECT_EQ(packets.packets, (std::vector<std::string>{R"( {"a": [1, 2]} )", "not json {"}));

  packets.fail = core::NewError("stream closed");
  EXPECT_EQ(sender.SendBytes("x").message(), "stream closed");
  EXPECT_EQ(sender.SendJSON("1").message(), "stream closed");
}

TEST(StreamSenderTest, SendFrame) {
  RecordingSender packets;
  StreamSender sender(packets);
  auto frame = data::NewFrame("f", {data::NewField<int64_t>("n", std::nullopt, {1, 2})});
  ASSERT_FALSE(sender.SendFrame(*frame, data::FrameIncludeDataOnly));
  ASSERT_EQ(packets.packets.size(), 1u);
  EXPECT_EQ(packets.packets[0], data::FrameToJSON(*frame, data::FrameIncludeDataOnly).value());

  // Field a has two rows and b has one, and these unequal lengths make the encoding fail.
  auto bad = data::NewFrame("bad", {data::NewField<int64_t>("a", std::nullopt, {1, 2}),
                                    data::NewField<int64_t>("b", std::nullopt, {1})});
  EXPECT_TRUE(sender.SendFrame(*bad, data::FrameIncludeAll));
  EXPECT_EQ(packets.packets.size(), 1u);  // nothing sent on an encoding error
}

}  // namespace
}  // namespace orbiq::backend
