// Folder backend/serve: the start-up wing, the whole way from main to serving: one StartupConfig
// from the command line and the environment (its only reader), the managed start and its modes,
// the server options, interceptors and call metrics, the profiler.
//
// The managed start of a data-source plugin: the one call of the program's entry point. It reads
// the command line and the environment once (startup_config.h; build-information options end
// the process), switches the profiler and tracing on when the host asks for them, builds the
// per-data-source instance manager and the automatic handler, serves in the mode the process
// runs in until the host is done, and shuts tracing down. Call once, from the main thread.
#pragma once

#include <string_view>

#include "backend/instance.h"
#include "backend/serve/handler_set.h"
#include "backend/serve/manage_opts.h"
#include "backend/serve/startup_config.h"
#include "core/error.h"

namespace orbiq::backend::serve {

// Returns when serving has ended: the error of a failed start ("setup tracer: %w", ...) or of
// serving. The options "-buildinfo" and "-version" end the process instead (exit code 0, or 1
// without output when the build carries no information), and so do unknown options (2) and
// "-h" (0). A missing factory is a programming error: "fn cannot be nil".
core::Error Manage(std::string_view pluginID, InstanceFactoryFunc factory, const ManageOpts& opts);

// Serves `handlers` in the mode `config` asks for: the standalone server with "-standalone",
// else the dummy locator when a standalone server's files (or the address variable) point
// elsewhere (it never returns), else host-managed serving. Then shuts tracing down (logging
// "Closing tracing" when it was on) and returns the result of serving.
core::Error Manage(std::string_view pluginID, const HandlerSet& handlers,
                   const StartupConfig& config);

}  // namespace orbiq::backend::serve
