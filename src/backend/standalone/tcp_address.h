// The standalone server's TCP listen address as libgrpc++ takes it, and the reason when it
// cannot be listened on. An address without a host (":4321") means the loopback interfaces:
// the server takes calls from anyone who reaches the port and checks no peer, so it is kept to
// the machine unless the address names a host ("0.0.0.0:4321" for every interface). A host
// started on the same machine dials ":4321" to the loopback address. Plain functions.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace orbiq::backend::standalone {

// ":4321" -> "localhost:4321"; "host:port" and "[::1]:port" unchanged. Fails for an address
// without a port ("address 4321: missing port in address") and for a port that is not a number
// from 0 to 65535 ("address 127.0.0.1:99999: invalid port"); 0 or an empty port lets the system
// choose one.
core::Result<std::string> GRPCListenAddress(std::string_view address);

// `address` with the port that was bound in place of its own: ":0" -> ":34567",
// "[::1]:0" -> "[::1]:34567". `address` is one that GRPCListenAddress accepted.
std::string WithBoundPort(std::string_view address, int port);

// Why nothing can listen on `address` ("bind: Address already in use"), found by trying; a
// general text when the trial succeeds.
core::Error ListenFailure(std::string_view address);

}  // namespace orbiq::backend::standalone
