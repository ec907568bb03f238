// Which way the process serves its handler set: the choice between the serving modes, made once
// at start-up. Called from the main thread only.
#pragma once

#include <string_view>

#include "backend/grpcserver/serve_opts.h"
#include "core/error.h"

namespace orbiq::backend::serve {

// Runs the chosen mode to its end and returns its result.
core::Error runServingMode(std::string_view pluginID, const grpcserver::ServeOpts& opts);

}  // namespace orbiq::backend::serve
