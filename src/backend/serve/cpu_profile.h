// CPU profiles of the whole process in the pprof format, taken with gperftools' sampling
// profiler. The profiler is process-wide, so at most one profile runs at a time; a second
// start is refused until the first has finished. Thread-safe.
//
//   auto profile = CpuProfile::Start("/tmp");     // ErrorProfileInProgress while one runs
//   ... let the process work ...
//   core::Result<std::string> bytes = profile->Finish();
#pragma once

#include <memory>
#include <string>

#include "core/error.h"
#include "core/result.h"

namespace orbiq::backend::serve {

// "CPU profiling already in use"
extern const core::Error ErrorProfileInProgress;

class CpuProfile {
 public:
  // Starts sampling into a fresh file in `tempDir`.
  static core::Result<std::unique_ptr<CpuProfile>> Start(const std::string& tempDir);
  // Stops sampling if Finish did not, and removes the file.
  ~CpuProfile();
  CpuProfile(const CpuProfile&) = delete;
  CpuProfile& operator=(const CpuProfile&) = delete;

  // Stops sampling and returns the profile's bytes; the next profile may start afterwards.
  // Call once.
  core::Result<std::string> Finish();

 private:
  explicit CpuProfile(std::string path) : path_(std::move(path)) {}
  void stop();

  const std::string path_;
  bool running_ = true;
};

}  // namespace orbiq::backend::serve
