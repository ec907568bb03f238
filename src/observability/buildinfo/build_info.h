// Folder observability/buildinfo: the build information embedded in the program.
//
// Build information of the program: version and source-control details fixed when it was built
// (embedded from git by the build), and its JSON form. Plain values and pure functions; safe from
// any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orbiq::observability::buildinfo {

struct Info {
  int64_t Time = 0;  // commit time, milliseconds since the Unix epoch
  std::string Version;
  std::string Repo;
  std::string Branch;
  std::string Hash;
  int64_t Build = 0;
  int64_t PR = 0;
};

// The embedded build information; fails with "build info was now set when this was compiled"
// when the program was built without it, and with the reader's error when the text is not an
// Info.
core::Result<Info> GetBuildInfo();

// The JSON form: keys "time", "version", "repo", "branch", "hash", "build", "pr" in that order,
// each left out when zero or empty.
std::string MarshalInfo(const Info& info);
// Reads an Info from JSON. Keys match their fields ignoring case; unknown keys and null values
// are skipped, a value of the wrong kind fails.
core::Result<Info> ParseInfo(std::string_view json);

}  // namespace orbiq::observability::buildinfo
