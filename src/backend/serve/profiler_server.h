// The profiling pages of the plugin process: an HTTP server on a thread of its own serving
// /debug/pprof/ (index), cmdline, profile (a CPU profile, ?seconds=N, 30 by default; one at a
// time), symbol (address to function name, for pprof) and trace (answered 501: this runtime has
// no execution tracer). Start once; destroying the server stops it, ends a profile in progress
// and joins its threads. Requests are served on the HTTP server's own threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace orbiq::backend::serve {

class ProfilerServer {
 public:
  // CPU profiles are written to `tempDir` while they are taken; the cmdline page shows
  // `commandLine`, the process's arguments with the program name first.
  ProfilerServer(std::string tempDir, std::vector<std::string> commandLine);
  ~ProfilerServer();
  ProfilerServer(const ProfilerServer&) = delete;
  ProfilerServer& operator=(const ProfilerServer&) = delete;

  // Listens on "host:port" (an empty host: every interface; an empty port: any free one) and
  // serves from then on. Fails when the address cannot be listened on.
  core::Error Start(std::string_view address);
  // The port listened on; 0 before a successful Start.
  int Port() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orbiq::backend::serve
