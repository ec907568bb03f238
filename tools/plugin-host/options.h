// The command line of plugin-host: how to reach the plugin, the data source that every call
// carries, and the calls to run in order. Pure parsing; no file is read here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/time.h"

namespace orbiq::pluginhost {

extern const char* const kUsage;

enum class CallKind { Health, Query, Resource, Metrics };

// How a query call shows its answer on standard output, and where it keeps the frames.
struct QueryOutput {
  bool table = false;
  bool plot = false;     // implies table
  bool summary = false;  // one line per query instead of frames
  std::string outDir;    // each frame's Arrow file goes here; the JSON then holds schemas only
};

struct QueryCall {
  std::optional<core::Time> from, to;  // absent: the last hour
  int64_t intervalMs = 0;
  int64_t maxDataPoints = 0;
  std::vector<std::string> queryFiles;  // one query JSON each, "-" for standard input
  QueryOutput output;
};

struct ResourceCall {
  std::string path;    // may carry "?query"
  std::string method;  // default: GET, or POST with a body
  std::string bodyFile;
};

struct Call {
  CallKind kind = CallKind::Health;
  QueryCall query;
  ResourceCall resource;
};

struct Options {
  bool help = false;
  std::string plugin;   // executable or plugin folder to start
  std::string address;  // HOST:PORT of a running standalone server instead
  bool mtls = false;
  int64_t startTimeoutSeconds = 30;
  std::string settingsFile, secureFile, uid;
  int64_t id = 1;
  std::vector<Call> calls;
};

// The options of `args` (without the program name). A usage error fails with the text to show.
core::Result<Options> ParseOptions(const std::vector<std::string>& args);

}  // namespace orbiq::pluginhost
