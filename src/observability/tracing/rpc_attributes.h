// What a server span records about a gRPC call: its name and rpc.* attributes from the method
// path, the peer's address, and which status codes count as server errors. Pure functions.
#pragma once

#include <string>
#include <string_view>

#include "observability/tracing/attribute.h"

namespace orbiq::observability::tracing {

// "/pluginv2.Data/QueryData" → "pluginv2.Data/QueryData".
std::string SpanNameOfMethod(std::string_view fullMethod);
// "rpc.system" = "grpc", then "rpc.service" and "rpc.method" (the name's halves at its last "/",
// each only when non-empty; neither when the path is not "/service/method").
Attributes RPCAttributes(std::string_view fullMethod);
// From a gRPC peer text ("ipv4:10.0.0.1:5000", "ipv6:[::1]:5000"): "net.sock.peer.addr" and
// "net.sock.peer.port" for an IP host, "net.peer.name" and "net.peer.port" for a host name;
// nothing for peers without host:port form (Unix-domain sockets).
Attributes PeerAttributes(std::string_view peer);
// Unknown, DeadlineExceeded, Unimplemented, Internal, Unavailable and DataLoss.
bool IsServerErrorCode(int code);

}  // namespace orbiq::observability::tracing
