// Folder backend/serve: the start-up wing, the whole way from main to serving: one StartupConfig
// from the command line and the environment (its only reader), the managed start and its modes,
// the server options, interceptors and call metrics, the profiler.
//
// The managed start of a data-source plugin: the one call of the program's entry point. It reads
// the command line it is given and the environment once (startup_config.h), answers the
// build-information options, switches the profiler and tracing on when the host asks for them,
// builds the per-data-source instance manager and the automatic handler, serves in the mode the
// process runs in until the host is done, and shuts tracing down. It never ends the process
// itself: main does, with the exit code it returns. Call once, from the main thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backend/instance.h"
#include "backend/serve/handler_set.h"
#include "backend/serve/manage_opts.h"
#include "backend/serve/startup_config.h"
#include "core/result.h"

namespace orbiq::backend::serve {

// `args` are the process's arguments, the program name first. Returns when there is nothing
// more to do: the exit code for the process, with whatever it had to say already written, or the
// error of a failed start ("setup tracer: %w", ...) or of serving, for main to log before it
// ends with code 1. The exit code is 0 after serving; for "-buildinfo" and "-version" 0, or 1
// without output when the build carries no information; 2 for an unknown option and 0 for "-h"
// (the complaint or the option list on standard error); 1 when the host-managed start is refused
// (see grpcplugin::Serve). A missing factory is a programming error: "fn cannot be nil".
core::Result<int> Manage(std::string_view pluginID, InstanceFactoryFunc factory,
                         const ManageOpts& opts, const std::vector<std::string>& args);

// Serves `handlers` in the mode `config` asks for: the standalone server with "-standalone",
// else the dummy locator when a standalone server's files (or the address variable) point
// elsewhere (it never returns), else host-managed serving. Then shuts tracing down (logging
// "Closing tracing" when it was on) and returns the outcome of serving, as Manage above does.
core::Result<int> Manage(std::string_view pluginID, const HandlerSet& handlers,
                         const StartupConfig& config);

}  // namespace orbiq::backend::serve
