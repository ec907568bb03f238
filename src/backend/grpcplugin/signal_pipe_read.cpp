#include "backend/grpcplugin/signal_pipe_read.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace orbiq::backend::grpcplugin {

std::optional<unsigned char> ReadSignalByte(int fd) {
  // Blocks in poll, not in read: a runtime that runs signal handlers only at its own safe
  // points (ThreadSanitizer does) runs them during poll, while a read restarted by SA_RESTART
  // would wait for a byte that the postponed handler never gets to write.
  pollfd readable{fd, POLLIN, 0};
  for (;;) {
    if (::poll(&readable, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    unsigned char byte = 0;
    const ssize_t n = ::read(fd, &byte, 1);
    if (n == 1) return byte;
    if (n == 0 || errno != EINTR) return std::nullopt;
  }
}

}  // namespace orbiq::backend::grpcplugin
