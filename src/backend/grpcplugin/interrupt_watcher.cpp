#include "backend/grpcplugin/interrupt_watcher.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "backend/grpcplugin/signal_pipe_read.h"
#include "core/result.h"

namespace orbiq::backend::grpcplugin {

namespace {

constexpr char kInterrupt = 'i';
constexpr char kTerminate = 't';
constexpr char kStop = 's';

// The self-pipe lives as long as the process: a handler that started just before the watcher
// stopped must never write to a closed (or reused) descriptor.
struct SelfPipe {
  int read = -1;
  int write = -1;
};
// The write end for the handlers: a lock-free atomic is all a handler may safely read.
std::atomic<int> handlerWriteFd{-1};

const core::Result<SelfPipe>& selfPipe() {
  static const core::Result<SelfPipe> pipe = []() -> core::Result<SelfPipe> {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      return core::NewError(std::string("pipe2: ") + std::strerror(errno));
    }
    // A full pipe already holds a wake-up; the handler must never block.
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    handlerWriteFd.store(fds[1]);
    return SelfPipe{fds[0], fds[1]};
  }();
  return pipe;
}

extern "C" void onSignal(int signal) {
  const int saved = errno;
  const char byte = signal == SIGTERM ? kTerminate : kInterrupt;
  [[maybe_unused]] ssize_t n = ::write(handlerWriteFd.load(), &byte, 1);
  errno = saved;
}

void setAction(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(signal, &action, nullptr);
}

// Waits for room rather than losing the stop byte behind a pipe full of wake-ups.
void send(char byte) {
  while (::write(selfPipe()->write, &byte, 1) < 0 && (errno == EINTR || errno == EAGAIN)) {
    sched_yield();
  }
}

}  // namespace

core::Error PrepareSignalPipe() {
  const core::Result<SelfPipe>& pipe = selfPipe();
  return pipe.ok() ? core::Error() : pipe.error();
}

InterruptWatcher::InterruptWatcher(std::shared_ptr<observability::log::LineLogger> logger,
                                   std::function<void()> onTerminate)
    : logger_(std::move(logger)), onTerminate_(std::move(onTerminate)) {
  if (!selfPipe().ok()) throw core::ProgrammingError("InterruptWatcher without a signal pipe");
  const SelfPipe& pipe = *selfPipe();
  setAction(SIGINT, onSignal);
  if (onTerminate_) setAction(SIGTERM, onSignal);
  watcher_ = std::thread([this, fd = pipe.read] {
    int64_t count = 0;
    for (;;) {
      const auto byte = ReadSignalByte(fd);
      if (!byte || *byte == kStop) return;
      if (*byte == kTerminate) {
        logger_->Debug("plugin received termination signal");
        onTerminate_();
        continue;
      }
      ++count;
      logger_->Trace("plugin received interrupt signal, ignoring", {"count", count});
    }
  });
}

InterruptWatcher::~InterruptWatcher() {
  setAction(SIGINT, SIG_IGN);
  if (onTerminate_) setAction(SIGTERM, SIG_DFL);
  send(kStop);
  watcher_.join();
}

}  // namespace orbiq::backend::grpcplugin
