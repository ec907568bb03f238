/*
 * Runs one sampling profile at a time and hands its bytes back through a temporary file. The flag
 * `profiling` is the process-wide claim: Start takes it, and stop gives it back, called from
 * Finish or the destructor. The file belongs to its object until destruction.
 */
#include "backend/serve/cpu_profile.h"

#include <gperftools/profiler.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace orbiq::backend::serve {

const core::Error ErrorProfileInProgress = core::NewError("CPU profiling already in use");

namespace {

std::atomic<bool> profiling{false};

core::Error systemError(const std::string& what) {
  return core::NewError(what + ": " + std::strerror(errno));
}

}  // namespace

core::Result<std::unique_ptr<CpuProfile>> CpuProfile::Start(const std::string& tempDir) {
  // Tests and claims in one step, so of two simultaneous starts just one proceeds. A failure after
  // this point has to give the claim back.
  if (profiling.exchange(true)) return ErrorProfileInProgress;
  std::string path = tempDir + "/orbiq-cpu-profile-XXXXXX";
  const int fd = ::mkstemp(path.data());
  if (fd < 0) {
    profiling = false;
    return systemError("create profile file in " + tempDir);
  }
  ::close(fd);
  if (!ProfilerStart(path.c_str())) {
    ::unlink(path.c_str());
    profiling = false;
    return core::NewError("the CPU profiler did not start");
  }
  return std::unique_ptr<CpuProfile>(new CpuProfile(std::move(path)));
}

CpuProfile::~CpuProfile() {
  stop();
  ::unlink(path_.c_str());
}

void CpuProfile::stop() {
  // The destructor comes here again after Finish; without this check it would stop a profile that
  // another object has started since.
  if (!running_) return;
  ProfilerStop();  // writes the remaining samples and the memory map, and closes the file
  running_ = false;
  // Released last: a Start let in before ProfilerStop returned would find the profiler still
  // running.
  profiling = false;
}

core::Result<std::string> CpuProfile::Finish() {
  stop();
  std::ifstream file(path_, std::ios::binary);
  if (!file) return systemError("read profile file " + path_);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace orbiq::backend::serve
