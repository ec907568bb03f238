/*
 * Prepares a listen address for libgrpc++, puts the bound port back into it, and finds out why
 * listening failed. Parsing is shared: GRPCListenAddress and ListenFailure both split the address
 * with splitHostPort. WithBoundPort only cuts at the last colon and relies on an address checked
 * before.
 */
#include "backend/standalone/tcp_address.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include "backend/grpcplugin/unique_fd.h"
#include "backend/standalone/file_io.h"

namespace orbiq::backend::standalone {

namespace {

struct HostPort {
  std::string host;  // without brackets; empty for the loopback interfaces
  std::string port;
};

core::Result<HostPort> splitHostPort(std::string_view address) {
  // The last colon counts, since an IPv6 host has its own: "[::1]:4321" gives host "::1" and port
  // "4321".
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return core::NewError("address " + std::string(address) + ": missing port in address");
  }
  std::string_view host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return HostPort{std::string(host), std::string(address.substr(colon + 1))};
}

bool validPort(std::string_view port) {
  if (port.empty()) return true;
  // The length check also keeps stoi from overflowing: "99999" gets through to the range test,
  // "100000" does not.
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  return std::stoi(std::string(port)) <= 65535;
}

}  // namespace

core::Result<std::string> GRPCListenAddress(std::string_view address) {
  ORBIQ_ASSIGN_OR_RETURN(HostPort parts, splitHostPort(address));
  if (!validPort(parts.port)) {
    return core::NewError("address " + std::string(address) + ": invalid port");
  }
  // libgrpc++ reads a missing port as a wish for a default one; the system's choice is meant.
  std::string listen = std::string(address) + (parts.port.empty() ? "0" : "");
  // The rest still starts with its colon, so ":" has become ":0" and now gives "localhost:0".
  if (parts.host.empty()) return "localhost" + listen;
  return listen;
}

std::string WithBoundPort(std::string_view address, int port) {
  return std::string(address.substr(0, address.rfind(':') + 1)) + std::to_string(port);
}

core::Error ListenFailure(std::string_view address) {
  ORBIQ_ASSIGN_OR_RETURN(HostPort parts, splitHostPort(address));
  const std::string host = parts.host.empty() ? "localhost" : parts.host;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), parts.port.c_str(), &hints, &found); rc != 0) {
    return core::NewError("lookup " + host + " port " + parts.port + ": " + ::gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);
  // Tries each resolved address in turn and reports the first failure; each trial socket closes
  // before the next one opens.
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    grpcplugin::UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!fd) return SystemError("socket", errno);
    if (::bind(fd.get(), a->ai_addr, a->ai_addrlen) != 0) return SystemError("bind", errno);
  }
  // Every address could be bound in the trial, so no system error is left to name.
  return core::NewError("the gRPC server did not start");
}

}  // namespace orbiq::backend::standalone
