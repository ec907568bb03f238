// plugin-host: a host emulator. It starts a plugin executable as the host does (magic cookie,
// protocol versions, a TMPDIR of its own, optionally automatic mutual TLS), reads the handshake
// line, connects over gRPC, runs the calls given on the command line in order and prints their
// answers, then calls Shutdown and waits for the plugin to exit. With --address it drives a
// running standalone plugin server instead: nothing is started and nothing is shut down.
//
// Exit status: 0 when every call completed (query errors travel inside the response), 1 when the
// plugin could not be started, reached or stopped cleanly, a call failed as a whole or a file
// could not be read, 2 for usage errors.
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "core/mutex.h"
#include "fd_relay.h"
#include "handshake_line.h"
#include "interrupt_guard.h"
#include "mtls.h"
#include "options.h"
#include "plot.h"
#include "plugin_client.h"
#include "plugin_path.h"
#include "plugin_process.h"
#include "requests.h"
#include "stdio_stream.h"
#include "temp_dir.h"

namespace {

using namespace orbiq;
using namespace orbiq::pluginhost;

constexpr std::chrono::seconds kShutdownGrace{5};

// The started plugin as the interrupt handler sees it: published once started, withdrawn before
// the process object goes away, so the handler never touches a destroyed one.
class StartedPlugin {
 public:
  void Publish(PluginProcess* process) {
    core::MutexLock lock(mutex_);
    process_ = process;
  }
  // For the interrupt handler, which ends the process right after: the lock is never released.
  void KillAndHold() ORBIQ_ACQUIRE(mutex_) {
    mutex_.lock();
    if (process_) process_->Kill();
  }

 private:
  core::Mutex mutex_;
  PluginProcess* process_ ORBIQ_GUARDED_BY(mutex_) = nullptr;
};

struct Withdraw {
  StartedPlugin& started;
  ~Withdraw() { started.Publish(nullptr); }
};

// Our lines on standard error. Each is one write, so that the plugin's relayed output never
// lands in the middle of one; the interrupt handler takes the lock for good to have the last word.
core::Mutex notesMutex;

void note(const std::string& message) {
  const std::string line = "plugin-host: " + message + "\n";
  core::MutexLock lock(notesMutex);
  WriteAll(STDERR_FILENO, line.data(), line.size());
}

int fail(const std::string& message) {
  note(message);
  return 1;
}

// Runs the calls in order and stops at the first that fails; returns the exit status so far.
int runCalls(PluginClient& client, const std::vector<PreparedCall>& calls) {
  const int width = TerminalWidth();
  for (const PreparedCall& call : calls) {
    core::Error err = client.Run(call, width, std::cout);
    std::cout.flush();
    if (err) return fail(err.message());
  }
  return 0;
}

int driveStandalone(const Options& options, const std::vector<PreparedCall>& calls) {
  auto target = GrpcTarget("tcp", options.address);
  if (!target.ok()) return fail(target.error().message());
  PluginClient client(OpenChannel(*target, grpc::InsecureChannelCredentials()));
  return runCalls(client, calls);
}

// Shuts the started plugin down and reports how it ended; returns the exit status.
int stopPlugin(grpc::Channel& channel, PluginClient& client, PluginProcess& process) {
  if (channel.GetState(false) == GRPC_CHANNEL_TRANSIENT_FAILURE) {
    // Shutdown cannot reach it: it ended already, or we never got through (TLS, say).
    if (std::optional<ExitStatus> exit = process.WaitForExit(std::chrono::milliseconds(0))) {
      return fail("the plugin exited with " + exit->String());
    }
    return fail("the plugin cannot be reached to shut it down; killed it (" +
                process.Kill().String() + ")");
  }
  auto outcome = client.Shutdown(kShutdownGrace);
  int status = 0;
  if (!outcome.ok()) status = fail(outcome.error().message());
  if (outcome.ok() && *outcome == ShutdownOutcome::NotServed) {
    // The started copy only pointed us at a standalone server; it never ends by itself.
    const ExitStatus killed = process.Kill();
    note(
        "the handshake pointed to a standalone server, which keeps running; stopped the "
        "started copy (" +
        killed.String() + ")");
    return status;
  }
  std::optional<ExitStatus> exit = process.WaitForExit(kShutdownGrace);
  if (!exit) {
    const ExitStatus killed = process.Kill();
    return fail("the plugin did not exit within " + std::to_string(kShutdownGrace.count()) +
                " s of Shutdown; killed it (" + killed.String() + ")");
  }
  if (!exit->Success()) return fail("the plugin exited with " + exit->String());
  note("the plugin exited with " + exit->String());
  return status;
}

// Plain for a plugin started without a client certificate; else TLS that presents ours and pins
// the certificate the handshake announced.
core::Result<std::shared_ptr<grpc::ChannelCredentials>> credentialsFor(
    const HandshakeLine& line, const std::optional<ClientIdentity>& identity) {
  if (identity.has_value() == line.serverCert.empty()) {
    return core::NewError(identity ? "plugin handshake: no server certificate for mutual TLS"
                                   : "plugin handshake: a server certificate, but no mutual TLS "
                                     "asked for");
  }
  if (!identity) return grpc::InsecureChannelCredentials();
  ORBIQ_ASSIGN_OR_RETURN(std::string der, DecodeHandshakeCertificate(line.serverCert));
  return PinnedTLSCredentials(der, *identity);
}

int drivePlugin(const Options& options, const std::vector<PreparedCall>& calls) {
  auto executable = ResolvePluginExecutable(options.plugin);
  if (!executable.ok()) return fail(executable.error().message());
  auto tmp = TempDir::Create("plugin-host-");
  if (!tmp.ok()) return fail(tmp.error().message());
  std::optional<ClientIdentity> identity;
  if (options.mtls) {
    auto made = NewClientIdentity();
    if (!made.ok()) return fail(made.error().message());
    identity = *made;
  }

  // Before any thread exists (the guard blocks its signals process-wide). The kernel kills the
  // plugin when we end (it was started with a parent-death signal); the guard stops it first so
  // that it is reaped and reported.
  StartedPlugin started;
  const std::string tmpPath = tmp->Path();
  InterruptGuard guard([&started, tmpPath](int sig) {
    notesMutex.lock();
    started.KillAndHold();
    std::error_code ignored;
    std::filesystem::remove_all(tmpPath, ignored);
    const std::string line =
        std::string("plugin-host: interrupted by ") + strsignal(sig) + "; the plugin was stopped\n";
    WriteAll(STDERR_FILENO, line.data(), line.size());
    _exit(128 + sig);
  });

  auto process = PluginProcess::Start({*executable, tmp->Path(), identity ? identity->certPEM : ""},
                                      std::chrono::seconds(options.startTimeoutSeconds));
  if (!process.ok()) return fail(process.error().message());
  started.Publish(process->get());
  Withdraw withdraw{started};
  note("started " + *executable + " (pid " + std::to_string((*process)->Pid()) + ")");
  // Whatever goes wrong from here, the process object kills and reaps the plugin on its way out.
  auto line = ParseHandshakeLine((*process)->HandshakeLine());
  if (!line.ok()) return fail(line.error().message());
  auto target = GrpcTarget(line->network, line->address);
  if (!target.ok()) return fail("plugin handshake: " + target.error().message());

  auto credentials = credentialsFor(*line, identity);
  if (!credentials.ok()) return fail(credentials.error().message());

  auto channel = OpenChannel(*target, *credentials);
  // A standalone server (reached over TCP) serves no framework services.
  std::unique_ptr<StdioStream> stdio;
  if (line->network == "unix") stdio = std::make_unique<StdioStream>(channel);
  PluginClient client(channel);
  const int callStatus = runCalls(client, calls);
  if (stdio) stdio->WaitQuiet(std::chrono::milliseconds(200), std::chrono::seconds(2));
  const int stopStatus = stopPlugin(*channel, client, **process);
  if (stdio) stdio->Stop(std::chrono::seconds(1));
  return callStatus != 0 ? callStatus : stopStatus;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options.ok()) return tools::UsageError("plugin-host", options.error().message(), kUsage);
  if (options->help) return tools::PrintUsage(kUsage);
  // A closed standard output must fail our writes, not end us before the plugin is stopped.
  signal(SIGPIPE, SIG_IGN);
  auto calls = PrepareCalls(*options, core::Time::Now().UTC());
  if (!calls.ok()) return fail(calls.error().message());
  return options->address.empty() ? drivePlugin(*options, *calls)
                                  : driveStandalone(*options, *calls);
}
