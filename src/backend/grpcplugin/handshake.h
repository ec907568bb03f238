// The handshake with the host: the magic cookie that tells a host-started process from a
// hand-started one, the negotiation of the application protocol version, and the one line on
// standard output that announces where the plugin listens. Pure functions and constants.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/environment.h"

namespace orbiq::backend::grpcplugin {

inline constexpr int CoreProtocolVersion = 1;
inline constexpr int ProtocolVersion = 2;
inline constexpr const char* MagicCookieKey = "orbiq_plugin_type";
inline constexpr std::string_view MagicCookieValue = "datasource";

inline constexpr const char* kProtocolVersionsVariable = "PLUGIN_PROTOCOL_VERSIONS";
inline constexpr const char* kClientCertVariable = "PLUGIN_CLIENT_CERT";

// What the host tells the plugin through the environment, read once at start-up.
struct HandshakeConfig {
  std::optional<std::string> MagicCookie;  // orbiq_plugin_type; nullopt when unset
  std::string ProtocolVersions;            // PLUGIN_PROTOCOL_VERSIONS
  std::string ClientCert;                  // PLUGIN_CLIENT_CERT: PEM, empty without TLS
  std::string TempDir;                     // where the socket goes: $TMPDIR, else /tmp
};

// The handshake's variables as `env` holds them (TMPDIR unset or empty: /tmp).
HandshakeConfig ReadHandshakeConfig(const core::Environment& env);

// Written to standard error when the cookie is missing or wrong.
inline constexpr std::string_view kCookieFailureText =
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically\n";

// Whether the cookie variable's value is exactly the agreed value.
bool CookieMatches(const std::optional<std::string>& value);

struct NegotiatedVersion {
  int version = 0;
  std::string protocol;  // "grpc"
};

// Picks the highest own version that the host also lists ("1,2": comma-separated decimal
// integers; an unset or empty variable lists none); without a match, the lowest own version.
// Every piece that is not an integer is reported to `invalid` as "server sent invalid plugin
// version %q" and a line feed, and skipped. `ownVersions` must not be empty.
NegotiatedVersion NegotiateVersion(std::string_view hostVersions, std::vector<int> ownVersions,
                                   const std::function<void(std::string_view)>& invalid);

// "%d|%d|%s|%s|%s|%s\n": core version, negotiated version, network, address, protocol and the
// server certificate (unpadded standard Base64 of its DER bytes, or empty without TLS).
std::string FormatHandshakeLine(int version, std::string_view network, std::string_view address,
                                std::string_view protocol, std::string_view serverCert);

}  // namespace orbiq::backend::grpcplugin
