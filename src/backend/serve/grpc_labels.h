// Label values of the gRPC server metrics: the call kind, the service and method of a full
// method name, and the name of a status code. Pure functions.
#pragma once

#include <grpcpp/support/server_interceptor.h>

#include <string>
#include <string_view>

namespace orbiq::backend::serve {

// "unary", "client_stream", "server_stream" or "bidi_stream".
std::string_view GrpcTypeName(grpc::experimental::ServerRpcInfo::Type type);

struct ServiceAndMethod {
  std::string_view Service;
  std::string_view Method;
};
// "/pluginv2.Data/QueryData" gives "pluginv2.Data" and "QueryData" (split at the first "/" after
// the leading one); a name without "/" gives "unknown" for both.
ServiceAndMethod SplitMethodName(std::string_view fullMethod);

// "OK", "Canceled", ... "Unauthenticated" for the codes 0 to 16; "Code(n)" for any other n.
std::string GrpcCodeName(int code);

}  // namespace orbiq::backend::serve
