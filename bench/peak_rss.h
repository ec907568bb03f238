// Peak memory of one run of a benchmark case, measured in a fresh process so that nothing an
// earlier case left behind counts. The binary runs itself again with ORBIQ_BENCH_PEAK_CASE set to
// the case's name; in that run RunPeakCaseIfAsked (called from main once the cases are
// registered) runs the case once and prints the process's peak resident set (VmHWM) in bytes,
// which the first run reads back. Registration is for main's thread, before benchmarks run.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace orbiq::bench {

namespace peak {

inline constexpr const char* kCaseVariable = "ORBIQ_BENCH_PEAK_CASE";

inline std::map<std::string, std::function<void()>>& cases() {
  static std::map<std::string, std::function<void()>> all;
  return all;
}

inline std::map<std::string, double>& measured() {
  static std::map<std::string, double> all;
  return all;
}

// VmHWM of /proc/self/status in bytes, 0 when unreadable.
inline double highWaterMark() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) * 1024;
  }
  return 0;
}

}  // namespace peak

// `run` performs the case once, as its benchmark's iteration does.
inline void RegisterPeakCase(const std::string& name, std::function<void()> run) {
  peak::cases()[name] = std::move(run);
}

// In the process started for a case: runs it, prints its peak and returns true (main then
// returns). False in every other process.
inline bool RunPeakCaseIfAsked() {
  const char* name = std::getenv(peak::kCaseVariable);
  if (name == nullptr) return false;
  auto it = peak::cases().find(name);
  if (it != peak::cases().end()) {
    it->second();
    std::printf("%.0f\n", peak::highWaterMark());
  }
  return true;
}

// The peak resident set in bytes of case `name` run alone in a fresh process (0 when that
// failed); measured once per process.
inline double PeakRssInFreshProcess(const std::string& name) {
  if (std::getenv(peak::kCaseVariable) != nullptr) return 0;  // never from a measuring run
  auto known = peak::measured().find(name);
  if (known != peak::measured().end()) return known->second;

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back(std::string(peak::kCaseVariable) + "=" + name);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  char* argv[] = {exe.data(), nullptr};

  int out[2];
  double bytes = 0;
  if (pipe(out) == 0) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const bool started = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    if (started && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
        WEXITSTATUS(status) == 0) {
      bytes = std::strtod(text.c_str(), nullptr);
    }
  }
  peak::measured()[name] = bytes;
  return bytes;
}

}  // namespace orbiq::bench
