/*
 * Turns a plugin's one-line announcement into checked fields, and a network and address into a
 * gRPC target. ParseHandshakeLine cuts the line at each bar and checks field count, both versions,
 * network, address and transport in that order, returning the first failure. GrpcTarget checks the
 * shape of the address itself, since the parser only makes sure that it is not empty.
 */
#include "handshake_line.h"

#include <vector>

#include "core/strings.h"

namespace orbiq::pluginhost {

namespace {

// Keeps empty fields, so n separators give n + 1 parts: "a||b" gives "a", "" and "b". The parts
// are views into the text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

core::Error failure(std::string text) { return core::NewError("plugin handshake: " + text); }

}  // namespace

core::Result<HandshakeLine> ParseHandshakeLine(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::vector<std::string_view> fields = split(line, '|');
  if (fields.size() != 5 && fields.size() != 6) {
    return failure("unrecognised line " + core::Quote(line));
  }
  // A field that is not a number parses to an empty optional, which equals no version, so it fails
  // here as well.
  if (core::ParseInt64(fields[0]) != kCoreProtocolVersion) {
    return failure("core protocol version " + core::Quote(fields[0]) + ", this host speaks " +
                   std::to_string(kCoreProtocolVersion));
  }
  if (core::ParseInt64(fields[1]) != kProtocolVersion) {
    return failure("protocol version " + core::Quote(fields[1]) + ", this host speaks " +
                   std::to_string(kProtocolVersion));
  }
  HandshakeLine parsed{std::string(fields[2]), std::string(fields[3]),
                       fields.size() == 6 ? std::string(fields[5]) : std::string()};
  if (parsed.network != "unix" && parsed.network != "tcp") {
    return failure("unsupported network " + core::Quote(parsed.network));
  }
  if (parsed.address.empty()) return failure("empty address");
  if (fields[4] != "grpc") {
    return failure("unsupported transport " + core::Quote(fields[4]) + ", this host speaks grpc");
  }
  return parsed;
}

core::Result<std::string> GrpcTarget(std::string_view network, std::string_view address) {
  if (network == "unix") {
    if (address.empty() || address.front() != '/') {
      return core::NewError("socket path " + core::Quote(address) + " is not absolute");
    }
    return "unix:" + std::string(address);
  }
  // The last colon divides host from port, because an IPv6 host has colons of its own: "[::]:4321"
  // splits into "[::]" and "4321" and becomes "[::1]:4321".
  const size_t colon = address.rfind(':');
  if (network != "tcp" || colon == std::string_view::npos) {
    return core::NewError("address " + core::Quote(address) + " is not HOST:PORT");
  }
  const std::string_view host = address.substr(0, colon), port = address.substr(colon + 1);
  const auto number = core::ParseInt64(port);
  if (!number || *number < 1 || *number > 65535) {
    return core::NewError("address " + core::Quote(address) + " has no valid port");
  }
  std::string reachable(host);
  if (host.empty() || host == "0.0.0.0") reachable = "127.0.0.1";
  if (host == "[::]") reachable = "[::1]";
  return reachable + ":" + std::string(port);
}

}  // namespace orbiq::pluginhost
