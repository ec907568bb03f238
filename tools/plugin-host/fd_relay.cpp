/*
 * Moves bytes from a non-blocking source to a sink on one thread, which sleeps in poll until the
 * source or an eventfd becomes readable. Stop sets a flag, then writes to the eventfd to end that
 * sleep, and joins the thread. The destructor calls Stop before it closes the source and the
 * eventfd, because the thread uses both; the sink stays open.
 */
#include "fd_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace orbiq::pluginhost {

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

core::Result<std::unique_ptr<FdRelay>> FdRelay::Start(int source, int sink) {
  const int flags = fcntl(source, F_GETFL);
  if (flags < 0 || fcntl(source, F_SETFL, flags | O_NONBLOCK) < 0) {
    const std::string reason = std::strerror(errno);
    // Ownership of the source passes with the call, so a failed start closes it too.
    close(source);
    return core::NewError("relay: " + reason);
  }
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const std::string reason = std::strerror(errno);
    close(source);
    return core::NewError("relay: " + reason);
  }
  std::unique_ptr<FdRelay> relay(new FdRelay(source, sink, wake));
  relay->thread_ = std::thread([r = relay.get()] { r->run(); });
  return relay;
}

void FdRelay::run() {
  char buffer[4096];
  pollfd fds[2] = {{source_, POLLIN, 0}, {wake_, POLLIN, 0}};
  for (;;) {
    // After Stop only what is already readable is copied: the source may stay open for ever
    // when the process that writes it passed it on to children of its own.
    const bool draining = stopped_.load();
    if (!draining && poll(fds, 2, -1) < 0 && errno != EINTR) return;
    const ssize_t n = read(source_, buffer, sizeof buffer);
    if (n > 0) {
      if (!WriteAll(sink_, buffer, static_cast<size_t>(n))) return;
      continue;
    }
    // An empty source ends the loop only while draining; otherwise EAGAIN, for instance after a
    // wake-up, leads back to the flag and poll.
    if (n == 0 || (errno != EAGAIN && errno != EINTR) || draining) return;
  }
}

void FdRelay::Stop() {
  if (stopped_.exchange(true)) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = write(wake_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

FdRelay::~FdRelay() {
  Stop();
  close(source_);
  close(wake_);
}

}  // namespace orbiq::pluginhost
