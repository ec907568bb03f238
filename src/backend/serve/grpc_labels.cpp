/*
 * Maps gRPC call kinds, full method names and status codes to label text, with a fallback for
 * input that fits no case, so a label value always results.
 */
#include "backend/serve/grpc_labels.h"

#include <fmt/format.h>

#include <array>

namespace orbiq::backend::serve {

std::string_view GrpcTypeName(grpc::experimental::ServerRpcInfo::Type type) {
  using Type = grpc::experimental::ServerRpcInfo::Type;
  switch (type) {
    case Type::UNARY:
      return "unary";
    case Type::CLIENT_STREAMING:
      return "client_stream";
    case Type::SERVER_STREAMING:
      return "server_stream";
    case Type::BIDI_STREAMING:
      break;
  }
  return "bidi_stream";
}

ServiceAndMethod SplitMethodName(std::string_view fullMethod) {
  // The returned views of a split name point into the caller's text, which must outlive them.
  // "/a/b/c" gives "a" and "b/c"; "/a" has no second slash and gives "unknown" twice.
  if (!fullMethod.empty() && fullMethod.front() == '/') fullMethod.remove_prefix(1);
  size_t slash = fullMethod.find('/');
  if (slash == std::string_view::npos) return {"unknown", "unknown"};
  return {fullMethod.substr(0, slash), fullMethod.substr(slash + 1)};
}

std::string GrpcCodeName(int code) {
  static constexpr std::array<const char*, 17> kNames = {
      "OK",       "Canceled",       "Unknown",          "InvalidArgument",   "DeadlineExceeded",
      "NotFound", "AlreadyExists",  "PermissionDenied", "ResourceExhausted", "FailedPrecondition",
      "Aborted",  "OutOfRange",     "Unimplemented",    "Internal",          "Unavailable",
      "DataLoss", "Unauthenticated"};
  // The code is the index: 16 is the last name, while 17 and -1 give "Code(17)" and "Code(-1)".
  if (code >= 0 && code < static_cast<int>(kNames.size())) return kNames[code];
  return fmt::format("Code({})", code);
}

}  // namespace orbiq::backend::serve
