/*
 * Turns the textual parts of a gRPC call, its method path and peer address, into span attributes
 * by plain string splitting. Input that does not fit the expected form yields fewer attributes or
 * none, not an error. ServerTracingInterceptor uses the attribute functions when it starts a span
 * and the status classification when it ends one.
 */
#include "observability/tracing/rpc_attributes.h"

#include <arpa/inet.h>

#include "core/strings.h"

namespace orbiq::observability::tracing {

namespace {

bool isIPAddress(const std::string& host) {
  // Sized for the larger IPv6 address, so both parses fit; the parsed bytes are discarded.
  unsigned char buffer[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// host:port or [host]:port; false for anything else (no port, or a bare IPv6 address).
bool splitHostPort(std::string_view text, std::string& host, std::string& port) {
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    // [::1]:5000 has its bracket at 4 and the colon at 5, giving host ::1 and port 5000.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return false;
    }
    host = std::string(text.substr(1, close - 1));
    port = std::string(text.substr(close + 2));
    return true;
  }
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  // A second colon means an unbracketed IPv6 address, whose last group would otherwise be taken
  // for a port.
  if (text.substr(0, colon).find(':') != std::string_view::npos) return false;
  host = std::string(text.substr(0, colon));
  port = std::string(text.substr(colon + 1));
  return true;
}

}  // namespace

std::string SpanNameOfMethod(std::string_view fullMethod) {
  if (!fullMethod.empty() && fullMethod.front() == '/') fullMethod.remove_prefix(1);
  return std::string(fullMethod);
}

Attributes RPCAttributes(std::string_view fullMethod) {
  Attributes attributes{{"rpc.system", "grpc"}};
  if (fullMethod.empty() || fullMethod.front() != '/') return attributes;
  std::string_view name = fullMethod.substr(1);
  // /a/b/c gives service a/b and method c.
  size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return attributes;
  std::string_view service = name.substr(0, slash), method = name.substr(slash + 1);
  if (!service.empty()) attributes.push_back({"rpc.service", service});
  if (!method.empty()) attributes.push_back({"rpc.method", method});
  return attributes;
}

Attributes PeerAttributes(std::string_view peer) {
  if (peer.substr(0, 4) == "unix") return {};
  for (std::string_view scheme : {"ipv4:", "ipv6:"}) {
    if (peer.substr(0, scheme.size()) == scheme) {
      peer.remove_prefix(scheme.size());
      break;
    }
  }
  std::string host, portText;
  if (!splitHostPort(peer, host, portText)) return {};
  std::optional<int64_t> port = core::ParseInt64(portText);
  // Signs are refused separately because a signed number could still parse; refusing '-' also
  // keeps the port from being negative.
  if (!port || portText.front() == '+' || portText.front() == '-' || *port > 65535) return {};
  // A peer such as :5000 is taken as loopback, and so is reported under the net.sock keys.
  if (host.empty()) host = "127.0.0.1";
  if (isIPAddress(host)) {
    return {{"net.sock.peer.addr", host}, {"net.sock.peer.port", *port}};
  }
  return {{"net.peer.name", host}, {"net.peer.port", *port}};
}

bool IsServerErrorCode(int code) {
  switch (code) {
    case 2:   // Unknown
    case 4:   // DeadlineExceeded
    case 12:  // Unimplemented
    case 13:  // Internal
    case 14:  // Unavailable
    case 15:  // DataLoss
      return true;
    default:
      return false;
  }
}

}  // namespace orbiq::observability::tracing
