/*
 * Starts a plugin as a child process, reads its handshake line and later ends and reaps it. Start
 * builds the environment, forks, and learns over a status pipe whether exec worked; then
 * readHandshake takes the first line from standard output, and relays carry standard error and the
 * remaining output to ours. After the fork the PluginProcess owns the child, so an early return
 * kills and reaps it through the destructor. The exit status is kept in exit_ under mutex_, and
 * once it is set the pid is neither waited for nor signalled again.
 */
#include "plugin_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "backend/grpcplugin/handshake.h"
#include "core/mutex.h"
#include "core/strings.h"

extern char** environ;

namespace orbiq::pluginhost {

namespace {

using Clock = std::chrono::steady_clock;

core::Error systemError(const std::string& what) {
  return core::NewError(what + ": " + std::strerror(errno));
}

// Our environment with the host's handshake variables put in place of any inherited ones.
std::vector<std::string> pluginEnvironment(const PluginLaunch& launch) {
  // The client certificate variable is dropped here even when the launch has no certificate, so
  // one inherited from our own environment never reaches the plugin.
  const std::vector<std::string_view> replaced = {
      backend::grpcplugin::MagicCookieKey, backend::grpcplugin::kProtocolVersionsVariable,
      backend::grpcplugin::kClientCertVariable, "TMPDIR"};
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool keep = true;
    for (std::string_view r : replaced) keep = keep && name != r;
    if (keep) env.emplace_back(text);
  }
  env.push_back(std::string(backend::grpcplugin::MagicCookieKey) + "=" +
                std::string(backend::grpcplugin::MagicCookieValue));
  env.push_back(std::string(backend::grpcplugin::kProtocolVersionsVariable) + "=" +
                std::to_string(backend::grpcplugin::ProtocolVersion));
  env.push_back("TMPDIR=" + launch.tmpdir);
  if (!launch.clientCertPEM.empty()) {
    env.push_back(std::string(backend::grpcplugin::kClientCertVariable) + "=" +
                  launch.clientCertPEM);
  }
  return env;
}

// Owns both ends of a pipe; -1 marks an end that is closed or was handed over, so closing twice
// does nothing. O_CLOEXEC keeps the ends out of the executed plugin, except for the copies dup2
// makes, which lack the flag.
struct Pipe {
  int read = -1, write = -1;
  core::Error Open() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return systemError("pipe");
    read = fds[0];
    write = fds[1];
    return {};
  }
  void CloseRead() { closeFd(read); }
  void CloseWrite() { closeFd(write); }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }

 private:
  static void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void execChild(const char* path, char* const argv[], char* const envp[], pid_t parent,
                            int stdoutFd, int stderrFd, int statusFd) {
  // The plugin must not outlive us, even when we are killed outright.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent died before prctl took effect, no death signal will come; a changed parent pid
  // shows that case.
  if (getppid() != parent) _exit(127);
  if (dup2(stdoutFd, STDOUT_FILENO) < 0 || dup2(stderrFd, STDERR_FILENO) < 0) {
    const int err = errno;
    [[maybe_unused]] ssize_t ignored = write(statusFd, &err, sizeof err);
    _exit(127);
  }
  // Our blocked and ignored signals are ours, not the plugin's.
  struct sigaction dfl {};
  // Exec resets handlers by itself but keeps ignored signals and the signal mask, so both are
  // cleared by hand.
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(path, argv, envp);
  const int err = errno;
  [[maybe_unused]] ssize_t ignored = write(statusFd, &err, sizeof err);
  _exit(127);
}

}  // namespace

std::string ExitStatus::String() const {
  if (signal != 0) return "signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
  return "status " + std::to_string(code);
}

core::Result<std::unique_ptr<PluginProcess>> PluginProcess::Start(
    const PluginLaunch& launch, std::chrono::seconds handshakeTimeout) {
  // Everything that allocates is done before the fork, since the child may not allocate. envp
  // points into the strings of env, so env must stay unchanged until the exec.
  std::vector<std::string> env = pluginEnvironment(launch);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = launch.executable;
  char* argv[] = {path.data(), nullptr};

  Pipe out, err, status;
  for (Pipe* p : {&out, &err, &status}) {
    if (core::Error e = p->Open()) return e;
  }
  const pid_t parent = getpid();
  // The child's death signal follows the thread that forks, so the thread calling Start has to
  // live as long as the plugin.
  const pid_t pid = fork();
  if (pid < 0) return systemError("fork");
  if (pid == 0)
    execChild(path.c_str(), argv, envp.data(), parent, out.write, err.write, status.write);

  std::unique_ptr<PluginProcess> process(new PluginProcess(pid));
  // While we hold a write end, its reader never sees end of file: the status read below would hang
  // after a good exec, and a plugin that ended would look silent.
  out.CloseWrite();
  err.CloseWrite();
  status.CloseWrite();
  int execErrno = 0;
  ssize_t n;
  // A good exec closes the status pipe and gives 0 bytes; a failed one gives the child's errno.
  do {
    n = read(status.read, &execErrno, sizeof execErrno);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    process->Kill();
    return core::NewError("start " + launch.executable + ": " + std::strerror(execErrno));
  }

  auto relay = FdRelay::Start(err.read, STDERR_FILENO);
  err.read = -1;  // the relay owns it now, even when it failed to start
  if (!relay.ok()) return relay.error();
  process->stderrRelay_ = std::move(relay).value();

  if (core::Error e = process->readHandshake(out.read, handshakeTimeout)) return e;
  // Started only now, because a relay reading the same pipe earlier could swallow the handshake
  // line.
  auto rest = FdRelay::Start(out.read, STDERR_FILENO);
  out.read = -1;
  if (!rest.ok()) return rest.error();
  process->stdoutRelay_ = std::move(rest).value();
  return process;
}

core::Error PluginProcess::readHandshake(int stdoutFd, std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string buffer;
  for (;;) {
    // The buffer is searched before the clock is checked, so a line that has already come counts
    // even when the deadline has passed.
    const size_t newline = buffer.find('\n');
    if (newline != std::string::npos) {
      handshakeLine_ = buffer.substr(0, newline);
      // Whatever followed the line in the same read goes where later output goes.
      const std::string after = buffer.substr(newline + 1);
      WriteAll(STDERR_FILENO, after.data(), after.size());
      return {};
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      const ExitStatus status = Kill();
      return core::NewError("the plugin (pid " + std::to_string(pid_) +
                            ") wrote no handshake line within " + std::to_string(timeout.count()) +
                            " s; killed it (" + status.String() + ")");
    }
    pollfd fd{stdoutFd, POLLIN, 0};
    const int ready = poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return systemError("poll");
    if (ready <= 0) continue;
    char chunk[4096];
    const ssize_t n = read(stdoutFd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Standard output closed: the plugin ended (or closed it, which it must not do).
      std::optional<ExitStatus> status = WaitForExit(std::chrono::seconds(2));
      // The pipe can close shortly before the child can be reaped, hence the wait of up to 2 s
      // above; with no status by then the plugin is killed below.
      const std::string how =
          status ? "exited with " + status->String() : "closed its standard output";
      if (!status) Kill();
      std::string message =
          "the plugin (pid " + std::to_string(pid_) + ") " + how + " before its handshake line";
      if (!buffer.empty()) message += "; it wrote " + core::Quote(buffer.substr(0, 200));
      return core::NewError(message);
    }
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

bool PluginProcess::reapIfEnded() {
  if (exit_) return true;
  int raw = 0;
  // Gives 0 while the child runs. After a reap the pid may belong to another process, hence the
  // early return on exit_.
  const pid_t r = waitpid(pid_, &raw, WNOHANG);
  if (r != pid_) return false;
  ExitStatus status;
  if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
  if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
  exit_ = status;
  return true;
}

std::optional<ExitStatus> PluginProcess::WaitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    {
      // Held for one check and not during the sleep, so Kill on another thread can get in.
      core::MutexLock lock(mutex_);
      if (reapIfEnded()) return exit_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

ExitStatus PluginProcess::Kill() {
  // Held through the blocking wait, so no other thread can reap the child between the check and
  // the signal.
  core::MutexLock lock(mutex_);
  if (reapIfEnded()) return *exit_;
  // Not reaped, so the pid is still our child's (a zombie at worst) and cannot name another
  // process.
  kill(pid_, SIGKILL);
  int raw = 0;
  while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  ExitStatus status;
  if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
  if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
  exit_ = status;
  return status;
}

PluginProcess::~PluginProcess() {
  Kill();
  if (stdoutRelay_) stdoutRelay_->Stop();
  if (stderrRelay_) stderrRelay_->Stop();
}

}  // namespace orbiq::pluginhost
