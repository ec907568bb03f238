// Test helpers: a fresh temporary folder removed with the object, and sleeper processes started
// under names unique to the test run. Only the children a Sleepers object started are ever
// signalled (by pid), and all of them are killed and reaped when it goes. One thread at a time.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace orbiq::backend::standalone::fixtures {

namespace fs = std::filesystem;

class TestFolder {
 public:
  TestFolder() {
    std::string pattern = (fs::temp_directory_path() / "orbiq-standalone-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TestFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

  // Writes `content` to the relative path, making its folders.
  fs::path Write(const fs::path& relative, const std::string& content) const {
    fs::path file = path_ / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  fs::path path_;
};

// A name no other process on the machine carries: `stem` and random hex digits.
inline std::string UniqueName(const std::string& stem) {
  std::random_device random;
  char digits[17];
  std::snprintf(digits, sizeof digits, "%08x%08x", random(), random());
  return stem + digits;
}

class Sleepers {
 public:
  // The children not reaped yet: a child that ended stays a zombie until then, so its id cannot
  // have passed to another process.
  ~Sleepers() {
    for (pid_t pid : running_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // Starts a copy of sleep(1) named `name` in `folder`, for a minute. A given `argv0` replaces
  // the program path as its first argument, for a command line that mentions something else.
  pid_t Start(const fs::path& folder, const std::string& name, const std::string& argv0 = "") {
    const fs::path copy = folder / name;
    if (!fs::exists(copy)) fs::copy_file(sleepBinary(), copy);
    std::string program = copy.string();
    std::vector<std::string> args = {argv0.empty() ? program : argv0, "60"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("posix_spawn " + program + " failed");
    }
    running_.push_back(pid);
    std::string commandLine;
    for (const std::string& arg : args) commandLine += (commandLine.empty() ? "" : " ") + arg;
    // Until exec has happened the child's command line is still the test binary's.
    for (int i = 0; i < 500 && !commandLineIs(pid, commandLine); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pid;
  }

  // The same, running as user and group `id` (needs root).
  pid_t StartAs(const fs::path& folder, const std::string& name, uid_t id) {
    const fs::path copy = folder / name;
    fs::copy_file(sleepBinary(), copy);
    std::string program = copy.string();
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::setgid(id) != 0 || ::setuid(id) != 0) ::_exit(126);
      ::execl(program.c_str(), program.c_str(), "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid < 0) throw std::runtime_error("fork failed");
    running_.push_back(pid);
    for (int i = 0; i < 500 && !commandLineIs(pid, program + " 60"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pid;
  }

  // Waits for the child to end; its signal number, 0 for a normal exit, -1 after `timeout`.
  int WaitForEnd(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        std::erase(running_, pid);
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

  // Reaps the child when it has ended, so that its id is never signalled again.
  bool Running(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == 0) return true;
    std::erase(running_, pid);
    return false;
  }

 private:
  static fs::path sleepBinary() {
    return fs::exists("/usr/bin/sleep") ? "/usr/bin/sleep" : "/bin/sleep";
  }

  static bool commandLineIs(pid_t pid, const std::string& expected) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!line.empty() && line.back() == '\0') line.pop_back();
    std::replace(line.begin(), line.end(), '\0', ' ');
    return line == expected;
  }

  std::vector<pid_t> running_;
};

}  // namespace orbiq::backend::standalone::fixtures
