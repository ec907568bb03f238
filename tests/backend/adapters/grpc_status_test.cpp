/*
 * Checks the status code and text that GRPCStatusFromError gives, one table row per kind of error.
 * A nonzero gRPC code carried by the error decides first, even from inside a wrap or a join;
 * without one, a deadline or cancellation found in the error decides, and other errors become
 * UNKNOWN. The message is the error's full text, prefixes and joined lines included.
 */
#include "backend/adapters/grpc_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/context.h"

namespace orbiq::backend::adapters {
namespace {

// Takes the number as it is, without checking it, so the table can use 12 for UNIMPLEMENTED, 5 for
// NOT_FOUND and the special case 0.
core::Error withCode(std::string text, int code) {
  core::ErrorTraits traits;
  traits.grpcCode = code;
  return core::NewError(std::move(text), traits);
}

TEST(GRPCStatusFromError, MapsEveryKindOfError) {
  struct Case {
    const char* name;
    core::Error err;
    grpc::StatusCode code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"success", core::Error(), grpc::StatusCode::OK, ""},
      {"plain error", core::NewError("boom"), grpc::StatusCode::UNKNOWN, "boom"},
      {"deadline itself", core::ErrorDeadlineExceeded, grpc::StatusCode::DEADLINE_EXCEEDED,
       "context deadline exceeded"},
      {"wrapped deadline", core::WrapPrefix("query", core::ErrorDeadlineExceeded),
       grpc::StatusCode::DEADLINE_EXCEEDED, "query: context deadline exceeded"},
      {"wrapped cancellation", core::WrapPrefix("query", core::ErrorCanceled),
       grpc::StatusCode::CANCELLED, "query: context canceled"},
      {"joined deadline", core::Join({core::NewError("a"), core::ErrorDeadlineExceeded}),
       grpc::StatusCode::DEADLINE_EXCEEDED, "a\ncontext deadline exceeded"},
      {"carried code", withCode("unimplemented", 12), grpc::StatusCode::UNIMPLEMENTED,
       "unimplemented"},
      {"carried code beats deadline",
       core::Join({core::ErrorDeadlineExceeded, withCode("gone", 5)}), grpc::StatusCode::NOT_FOUND,
       "context deadline exceeded\ngone"},
      {"wrapped carried code keeps the whole text", core::WrapPrefix("lookup", withCode("gone", 5)),
       grpc::StatusCode::NOT_FOUND, "lookup: gone"},
      // A code of 0 on an error would report the failure as success.
      {"carried OK", withCode("odd", 0), grpc::StatusCode::UNKNOWN, "odd"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since the rows share the checks below.
    SCOPED_TRACE(c.name);
    const grpc::Status status = GRPCStatusFromError(c.err);
    EXPECT_EQ(status.error_code(), c.code);
    EXPECT_EQ(status.error_message(), c.message);
  }
}

}  // namespace
}  // namespace orbiq::backend::adapters
