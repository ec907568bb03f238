/*
 * Checks the helpers that turn gRPC codes, method paths and call types into label texts. They work
 * on plain values, so no server is needed.
 */
#include "backend/serve/grpc_labels.h"

#include <gtest/gtest.h>

namespace orbiq::backend::serve {
namespace {

TEST(GrpcLabelsTest, CodeNames) {
  // The position in this array is the numeric status code, 0 to 16, so the order must not change.
  // Numbers outside that range are written as "Code(n)".
  const char* names[] = {
      "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated"};
  for (int code = 0; code < 17; code++) EXPECT_EQ(GrpcCodeName(code), names[code]);
  EXPECT_EQ(GrpcCodeName(17), "Code(17)");
  EXPECT_EQ(GrpcCodeName(-1), "Code(-1)");
}

TEST(GrpcLabelsTest, SplitMethodName) {
  struct Case {
    std::string_view full, service, method;
  };
  // The leading slash is optional and the split is at the first slash after it, so "/a/b/c" gives
  // service "a" and method "b/c". A path without such a slash yields "unknown" for both parts.
  for (const Case& c : {
           Case{"/pluginv2.Data/QueryData", "pluginv2.Data", "QueryData"},
           Case{"pluginv2.Data/QueryData", "pluginv2.Data", "QueryData"},
           Case{"/a/b/c", "a", "b/c"},
           Case{"/nothing", "unknown", "unknown"},
           Case{"", "unknown", "unknown"},
       }) {
    ServiceAndMethod got = SplitMethodName(c.full);
    EXPECT_EQ(got.Service, c.service) << c.full;
    EXPECT_EQ(got.Method, c.method) << c.full;
  }
}

TEST(GrpcLabelsTest, TypeNames) {
  using Type = grpc::experimental::ServerRpcInfo::Type;
  // Both one-way streaming labels name the side that sends many messages.
  EXPECT_EQ(GrpcTypeName(Type::UNARY), "unary");
  EXPECT_EQ(GrpcTypeName(Type::CLIENT_STREAMING), "client_stream");
  EXPECT_EQ(GrpcTypeName(Type::SERVER_STREAMING), "server_stream");
  EXPECT_EQ(GrpcTypeName(Type::BIDI_STREAMING), "bidi_stream");
}

}  // namespace
}  // namespace orbiq::backend::serve
