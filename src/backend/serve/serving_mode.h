// Which way the process serves its handler set, chosen once at start-up: the standalone server
// when started with "-standalone", else the dummy locator when a standalone server's files (or
// the address variable) point elsewhere, else host-managed serving. Called from the main thread
// only.
#pragma once

#include <string_view>

#include "backend/grpcserver/serve_opts.h"
#include "core/error.h"

namespace orbiq::backend::serve {

// Runs the chosen mode to its end and returns its result; the dummy locator never returns.
core::Error runServingMode(std::string_view pluginID, const grpcserver::ServeOpts& opts);

}  // namespace orbiq::backend::serve
