/*
 * Moves what the process writes to descriptors 1 and 2 into StreamStdio replies. Each copy task
 * reads its pipe and blocks in the hand-over until a stream call takes the chunk, so a slow or
 * missing reader holds back the writer through the pipe itself. The state lives on the heap and is
 * shared by the tasks and the service. Create starts the tasks before Redirect points the
 * descriptors at them, and the destructor undoes this in an order that leaves no thread waiting.
 */
#include "backend/grpcplugin/stdio.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "backend/grpcplugin/call_bridge.h"
#include "backend/grpcplugin/call_cancel_watch.h"
#include "backend/grpcplugin/internal/raw_service.h"
#include "backend/grpcplugin/stdio_handover.h"
#include "pluginv2/grpc_stdio.pb.h"

namespace orbiq::backend::grpcplugin {

namespace {

constexpr size_t kReadBuffer = 4096;
constexpr size_t kMaxChunk = 1024;

core::Error errnoError(std::string_view what) {
  return core::NewError(std::string(what) + ": " + std::strerror(errno));
}

// Reads one pipe until its end, a read error or a stop, offering each chunk to the streams.
void copyLoop(int fd, int stopFd, StdioChannel channel, StdioHandover& handover,
              observability::log::LineLogger& logger) {
  char buffer[kReadBuffer];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      logger.Warn("error copying stdio data, stopping copy",
                  {"err", std::string(std::strerror(errno))});
      return;
    }
    // Checked before the data, so a stop ends the loop even while output keeps arriving; bytes
    // still in the pipe are then left unread.
    if (fds[1].revents != 0) return;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) {
      logger.Debug("stdio EOF, exiting copy loop");
      return;
    }
    if (n < 0) {
      // Both cases go back to poll, which waits again instead of ending the copy.
      if (errno == EINTR || errno == EAGAIN) continue;
      logger.Warn("error copying stdio data, stopping copy",
                  {"err", std::string(std::strerror(errno))});
      return;
    }
    // A read of 2500 bytes is offered as 1024, 1024 and 452 bytes, in that order; each Offer
    // returns before the next starts.
    for (size_t at = 0; at < static_cast<size_t>(n); at += kMaxChunk) {
      const size_t size = std::min(kMaxChunk, static_cast<size_t>(n) - at);
      // Once the hand-over is closed nobody will stream again; keep the pipe drained.
      handover.Offer({channel, std::string(buffer + at, size)});
    }
  }
}

class StdioService final : public RawService {
 public:
  explicit StdioService(StdioHandover& handover) : handover_(handover) {
    AddServerStreamMethod(
        "/plugin.GRPCStdio/StreamStdio",
        [this](grpc::ServerContext* ctx, const grpc::ByteBuffer* request,
               grpc::ServerWriter<grpc::ByteBuffer>* writer) {
          return RunServerStreamMessage<google::protobuf::Empty, plugin::StdioData>(
              ctx, watch_, request, writer,
              [this](const Call& call, const google::protobuf::Empty&,
                     ReplyStream<plugin::StdioData>& stream) { return streamStdio(call, stream); });
        });
  }

 private:
  grpc::Status streamStdio(const Call& call, ReplyStream<plugin::StdioData>& stream) {
    // Take comes back empty when the call is done or the hand-over closes, and both end the stream
    // with OK; only a failed Send gives an error status.
    while (auto chunk = handover_.Take(call.ctx)) {
      plugin::StdioData data;
      data.set_channel(chunk->channel == StdioChannel::Stdout ? plugin::StdioData::STDOUT
                                                              : plugin::StdioData::STDERR);
      data.set_data(std::move(chunk->data));
      if (core::Error err = stream.Send(data)) {
        return grpc::Status(grpc::StatusCode::UNKNOWN, err.message());
      }
    }
    return grpc::Status::OK;
  }

  StdioHandover& handover_;
  CallCancelWatch watch_;
};

}  // namespace

core::Result<Pipe> NewPipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errnoError("pipe2");
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Members are destroyed bottom-up: calls and copy tasks end before the pipes close.
struct Stdio::State {
  std::shared_ptr<observability::log::LineLogger> logger;
  Pipe out;
  Pipe err;
  Pipe stop;  // readable once the copy tasks must end
  UniqueFd savedStdout;
  UniqueFd savedStderr;
  StdioHandover handover;
  std::thread copyStdout;
  std::thread copyStderr;
  std::unique_ptr<StdioService> service;
};

core::Result<std::unique_ptr<Stdio>> Stdio::Create(
    const PipeFactory& newPipe, std::shared_ptr<observability::log::LineLogger> logger) {
  auto state = std::make_unique<State>();
  state->logger = std::move(logger);
  ORBIQ_ASSIGN_OR_RETURN(state->out, newPipe());
  ORBIQ_ASSIGN_OR_RETURN(state->err, newPipe());
  ORBIQ_ASSIGN_OR_RETURN(state->stop, NewPipe());
  // The tasks keep this raw pointer; moving the unique_ptr into the Stdio later does not move the
  // State. They start only after all three pipes exist, because an early return with a running
  // std::thread would terminate the process.
  State* s = state.get();
  s->copyStdout = std::thread([s] {
    copyLoop(s->out.read.get(), s->stop.read.get(), StdioChannel::Stdout, s->handover, *s->logger);
  });
  s->copyStderr = std::thread([s] {
    copyLoop(s->err.read.get(), s->stop.read.get(), StdioChannel::Stderr, s->handover, *s->logger);
  });
  s->service = std::make_unique<StdioService>(s->handover);
  return std::unique_ptr<Stdio>(new Stdio(std::move(state)));
}

Stdio::Stdio(std::unique_ptr<State> state) : state_(std::move(state)) {}

Stdio::~Stdio() {
  State& s = *state_;
  // Must come first: a copy task may be waiting in Offer and a call in Take, and neither looks at
  // the stop pipe there.
  s.handover.Close();
  s.service.reset();
  // Empty unless Redirect saved it. Restoring before the tasks stop keeps later output from going
  // into a pipe that nobody reads.
  if (s.savedStdout) ::dup2(s.savedStdout.get(), STDOUT_FILENO);
  if (s.savedStderr) ::dup2(s.savedStderr.get(), STDERR_FILENO);
  // The state holds the write ends open itself, so the tasks would not meet end of file. One byte
  // stops both, since neither reads it and the pipe stays readable.
  const char stop = 0;
  while (::write(s.stop.write.get(), &stop, 1) < 0 && errno == EINTR) {
  }
  s.copyStdout.join();
  s.copyStderr.join();
}

grpc::Service* Stdio::Service() { return state_->service.get(); }

core::Error Stdio::Redirect() {
  State& s = *state_;
  // Duplicates of the original descriptors, kept for the destructor and closed on exec so child
  // programs do not inherit them.
  s.savedStdout = UniqueFd(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0));
  s.savedStderr = UniqueFd(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0));
  if (!s.savedStdout || !s.savedStderr) return errnoError("dup");
  // If the second dup2 fails, descriptor 1 stays redirected until the destructor restores it.
  if (::dup2(s.out.write.get(), STDOUT_FILENO) < 0 ||
      ::dup2(s.err.write.get(), STDERR_FILENO) < 0) {
    return errnoError("dup2");
  }
  return {};
}

}  // namespace orbiq::backend::grpcplugin
