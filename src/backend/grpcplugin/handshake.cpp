/*
 * Turns the host's environment variables into a config, checks the cookie, picks the application
 * version and formats the announcement line. Each function works only on its arguments and the
 * header's constants, so the caller carries values from one step to the next.
 */
#include "backend/grpcplugin/handshake.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "core/strings.h"

namespace orbiq::backend::grpcplugin {

HandshakeConfig ReadHandshakeConfig(const core::Environment& env) {
  HandshakeConfig config;
  config.MagicCookie = env(MagicCookieKey);
  config.ProtocolVersions = env(kProtocolVersionsVariable).value_or("");
  config.ClientCert = env(kClientCertVariable).value_or("");
  config.TempDir = env("TMPDIR").value_or("");
  if (config.TempDir.empty()) config.TempDir = "/tmp";
  return config;
}

bool CookieMatches(const std::optional<std::string>& value) {
  return value && *value == MagicCookieValue;
}

NegotiatedVersion NegotiateVersion(std::string_view hostVersions, std::vector<int> ownVersions,
                                   const std::function<void(std::string_view)>& invalid) {
  // Kept as 64-bit so that a large host number is compared whole: narrowed to int, 4294967298
  // could pass for version 2.
  std::vector<int64_t> host;
  while (!hostVersions.empty()) {
    const size_t comma = hostVersions.find(',');
    std::string_view piece = hostVersions.substr(0, comma);
    if (auto v = core::ParseInt64(piece)) {
      host.push_back(*v);
    } else {
      invalid(fmt::format("server sent invalid plugin version {}\n", core::Quote(piece)));
    }
    if (comma == std::string_view::npos) break;
    hostVersions.remove_prefix(comma + 1);
    // A trailing comma leaves one more (empty) piece.
    if (hostVersions.empty()) invalid("server sent invalid plugin version \"\"\n");
  }
  // Descending order makes the first match the highest and back() the lowest: own {1, 2} gives 1
  // for host "1,3", and also for host "3", where nothing matches.
  std::sort(ownVersions.begin(), ownVersions.end(), std::greater<>());
  // Every own version is served over gRPC: the protocol never depends on the choice.
  for (int own : ownVersions) {
    if (std::find(host.begin(), host.end(), own) != host.end()) return {own, "grpc"};
  }
  return {ownVersions.back(), "grpc"};
}

std::string FormatHandshakeLine(int version, std::string_view network, std::string_view address,
                                std::string_view protocol, std::string_view serverCert) {
  // Fields go in unescaped, so none may hold '|' or a line feed. An empty certificate still leaves
  // its separator: "1|2|unix|/tmp/p|grpc|".
  return fmt::format("{}|{}|{}|{}|{}|{}\n", CoreProtocolVersion, version, network, address,
                     protocol, serverCert);
}

}  // namespace orbiq::backend::grpcplugin
