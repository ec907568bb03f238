#include "backend/grpcplugin/query_data_bytes.h"

#include <google/protobuf/util/message_differencer.h>
#include <grpcpp/support/slice.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orbiq::backend::grpcplugin {
namespace {

namespace pv2 = pluginv2;

// Two entries, one with three frames (a large one, an empty one, a small one) beside an error,
// a status and an error source, one with nothing set: the bytes parse back to the same message,
// and the large frame is sent from the very buffer the encoder wrote.
TEST(SerializeQueryDataResponseTest, WritesTheMessageAndSendsEachFrameFromItsOwnBuffer) {
  pv2::QueryDataResponse response;
  pv2::DataResponse& a = (*response.mutable_responses())["A"];
  a.add_frames(std::string(3 << 20, 'x'));
  a.add_frames("");
  a.add_frames("small frame");
  a.set_error("error querying the database: boom");
  a.set_status(500);
  a.set_errorsource("downstream");
  (*response.mutable_responses())["B-with-a-longer-ref-id"];
  const pv2::QueryDataResponse expected = response;
  const char* largeFile = response.responses().at("A").frames(0).data();

  grpc::ByteBuffer bytes;
  ASSERT_TRUE(SerializeQueryDataResponse(response, &bytes).ok());

  std::vector<grpc::Slice> slices;
  ASSERT_TRUE(bytes.Dump(&slices).ok());
  std::string wire;
  bool sharesTheFile = false;
  for (const grpc::Slice& slice : slices) {
    sharesTheFile |= reinterpret_cast<const char*>(slice.begin()) == largeFile;
    wire.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  }
  EXPECT_TRUE(sharesTheFile) << "the large frame was copied";
  EXPECT_EQ(wire.size(), expected.ByteSizeLong());

  pv2::QueryDataResponse parsed;
  ASSERT_TRUE(parsed.ParseFromString(wire));
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(parsed, expected))
      << parsed.ShortDebugString().substr(0, 300);
  // The message keeps its other fields; the frames are gone with the bytes.
  EXPECT_EQ(response.responses().at("A").frames_size(), 0);
  EXPECT_EQ(response.responses().at("A").status(), 500);
}

TEST(SerializeQueryDataResponseTest, AnEmptyAnswerIsAnEmptyMessage) {
  pv2::QueryDataResponse response;
  grpc::ByteBuffer bytes;
  ASSERT_TRUE(SerializeQueryDataResponse(response, &bytes).ok());
  EXPECT_EQ(bytes.Length(), 0u);
}

}  // namespace
}  // namespace orbiq::backend::grpcplugin
