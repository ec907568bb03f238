// The process's standard output and standard error after the handshake: two pipes, descriptors
// 1 and 2 pointed at their write ends, two copy tasks that read the pipes in chunks of at most
// 1024 bytes, and the "plugin.GRPCStdio" service that streams the chunks to the host. Create,
// register and redirect from one thread; the service is called concurrently.
#pragma once

#include <grpcpp/impl/codegen/service_type.h>

#include <functional>
#include <memory>
#include <thread>

#include "backend/grpcplugin/unique_fd.h"
#include "core/result.h"
#include "observability/log/logger.h"

namespace orbiq::backend::grpcplugin {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};
// Makes one pipe; replaceable so that a failure can be provoked.
using PipeFactory = std::function<core::Result<Pipe>()>;
// pipe2 with close-on-exec; fails with "pipe2: <reason>".
core::Result<Pipe> NewPipe();

class Stdio {
 public:
  // Creates both pipes and starts the copy tasks, which log through `logger`.
  static core::Result<std::unique_ptr<Stdio>> Create(
      const PipeFactory& newPipe, std::shared_ptr<observability::log::LineLogger> logger);
  // Restores descriptors 1 and 2 (when redirected), stops the copy tasks and waits for them and
  // for every StreamStdio call still running. Destroy the server first.
  ~Stdio();

  // "plugin.GRPCStdio", owned by this object.
  grpc::Service* Service();
  // Points descriptors 1 and 2 at the pipes; what the program writes there from now on reaches
  // the host only through StreamStdio.
  core::Error Redirect();

 private:
  struct State;
  explicit Stdio(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace orbiq::backend::grpcplugin
