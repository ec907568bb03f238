/*
 * Turns SIGINT and SIGTERM into bytes on a pipe, so that ordinary code can wait for them. The
 * handler finds the pipe through one process-wide atomic, which the constructor claims and the
 * destructor gives back. Only the write end is non-blocking; the read end blocks in Wait.
 */
#include "backend/standalone/signal_queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "backend/grpcplugin/signal_pipe_read.h"
#include "backend/standalone/file_io.h"

namespace orbiq::backend::standalone {

namespace {

std::atomic<int> signalPipe{-1};

void onSignal(int number) {
  // The interrupted code may be about to read errno, which write can change.
  const int savedErrno = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  if (int fd = signalPipe.load(); fd >= 0) {
    // Non-blocking: with the pipe full a signal is already waiting.
    [[maybe_unused]] ssize_t ignored = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

}  // namespace

core::Result<std::unique_ptr<SignalQueue>> SignalQueue::Create() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return SystemError("pipe", errno);
  return std::unique_ptr<SignalQueue>(
      new SignalQueue(grpcplugin::UniqueFd(fds[0]), grpcplugin::UniqueFd(fds[1])));
}

SignalQueue::SignalQueue(grpcplugin::UniqueFd readEnd, grpcplugin::UniqueFd writeEnd)
    : readEnd_(std::move(readEnd)), writeEnd_(std::move(writeEnd)) {
  ::fcntl(writeEnd_.get(), F_SETFL, O_NONBLOCK);
  int expected = -1;
  // Claimed before the handlers are installed: a second queue throws here and leaves the first
  // one's handlers alone.
  if (!signalPipe.compare_exchange_strong(expected, writeEnd_.get())) {
    throw core::ProgrammingError("signal queue: a second queue");
  }
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &previousInterrupt_);
  ::sigaction(SIGTERM, &action, &previousTerminate_);
}

SignalQueue::~SignalQueue() {
  ::sigaction(SIGINT, &previousInterrupt_, nullptr);
  ::sigaction(SIGTERM, &previousTerminate_, nullptr);
  // The members close the pipe only after this body, so a handler starting later finds -1, not a
  // closed descriptor.
  signalPipe.store(-1);
}

int SignalQueue::Wait() {
  const auto byte = grpcplugin::ReadSignalByte(readEnd_.get());
  if (!byte) throw core::ProgrammingError("signal queue: unreadable pipe");
  return *byte;
}

}  // namespace orbiq::backend::standalone
