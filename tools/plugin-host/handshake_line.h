// The host's reading of a plugin's handshake line ("1|2|unix|/tmp/plugin123|grpc|<cert>"), and
// the gRPC target of the address it names. Pure functions.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace orbiq::pluginhost {

// The protocol versions this host speaks: core 1, application 2.
inline constexpr int kCoreProtocolVersion = 1;
inline constexpr int kProtocolVersion = 2;

struct HandshakeLine {
  std::string network;     // "unix" or "tcp"
  std::string address;     // socket path, or HOST:PORT
  std::string serverCert;  // unpadded standard Base64 of the DER certificate; empty without TLS
};

// Checks and splits one line (a trailing line feed is allowed). Five fields are accepted too:
// a plugin that points the host at a standalone server writes no certificate field.
core::Result<HandshakeLine> ParseHandshakeLine(std::string_view line);

// The gRPC target for a listener: "unix:/path" for a socket, "HOST:PORT" for TCP, where an
// empty or wildcard host (":4321", "0.0.0.0:4321", "[::]:4321") is reached on loopback.
core::Result<std::string> GrpcTarget(std::string_view network, std::string_view address);

}  // namespace orbiq::pluginhost
