// One plugin process started as the host starts it: the magic cookie, the protocol versions and
// a TMPDIR of the host's choosing in its environment (and PLUGIN_CLIENT_CERT for mutual TLS), its
// standard error and any later standard output relayed to ours, and its handshake line read.
// Only this child is ever signalled, by its pid, and it is always reaped: the destructor kills
// and reaps it if nobody did. Kill and WaitForExit may be called from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/mutex.h"
#include "core/result.h"
#include "fd_relay.h"

namespace orbiq::pluginhost {

struct ExitStatus {
  int code = 0;    // exit code when it exited
  int signal = 0;  // the signal that ended it, else 0
  bool Success() const { return signal == 0 && code == 0; }
  // "status 0", "signal 9 (Killed)"
  std::string String() const;
};

struct PluginLaunch {
  std::string executable;
  std::string tmpdir;         // the plugin's TMPDIR, where it creates its socket
  std::string clientCertPEM;  // PLUGIN_CLIENT_CERT; empty leaves the variable unset
};

class PluginProcess {
 public:
  // Starts the executable and waits up to `handshakeTimeout` for its first line on standard
  // output. A plugin that ends before it or stays silent is killed (if needed), reaped, and
  // reported in the error.
  static core::Result<std::unique_ptr<PluginProcess>> Start(const PluginLaunch& launch,
                                                            std::chrono::seconds handshakeTimeout);
  ~PluginProcess();

  PluginProcess(const PluginProcess&) = delete;
  PluginProcess& operator=(const PluginProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // The handshake line, without its line feed.
  const std::string& HandshakeLine() const { return handshakeLine_; }

  // The exit status once the plugin has ended, waiting at most `timeout`; absent while it runs.
  std::optional<ExitStatus> WaitForExit(std::chrono::milliseconds timeout);
  // SIGKILL unless it was reaped already, then reap it; returns its exit status.
  ExitStatus Kill();

 private:
  explicit PluginProcess(pid_t pid) : pid_(pid) {}
  core::Error readHandshake(int stdoutFd, std::chrono::seconds timeout);
  // Reaps the child if it has ended; requires mutex_.
  bool reapIfEnded() ORBIQ_REQUIRES(mutex_);

  const pid_t pid_;
  std::string handshakeLine_;
  std::unique_ptr<FdRelay> stderrRelay_, stdoutRelay_;

  core::Mutex mutex_;
  std::optional<ExitStatus> exit_ ORBIQ_GUARDED_BY(mutex_);  // set once reaped
};

}  // namespace orbiq::pluginhost
