/*
 * Binds a listener to port 0 on the loopback address and reads back the number the system chose; a
 * failure at any step is returned as an error naming the call.
 */
#include "backend/standalone/internal/free_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "backend/grpcplugin/unique_fd.h"
#include "backend/standalone/file_io.h"

namespace orbiq::backend::standalone {

core::Result<int> GetFreePort() {
  grpcplugin::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return SystemError("socket", errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return SystemError("listen tcp 127.0.0.1:0: bind", errno);
  }
  if (::listen(fd.get(), 1) != 0) return SystemError("listen tcp 127.0.0.1:0", errno);
  socklen_t length = sizeof address;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return SystemError("getsockname", errno);
  }
  // getsockname has overwritten the requested port 0 with the real one, in network byte order, so
  // it is converted before it is returned.
  return static_cast<int>(ntohs(address.sin_port));
}

}  // namespace orbiq::backend::standalone
