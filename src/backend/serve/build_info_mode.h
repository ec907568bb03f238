// The build-information options: "-version" prints the version the program was built as,
// "-buildinfo" all of its build information as JSON. Called from the main thread.
#pragma once

#include <functional>
#include <string>

#include "backend/serve/plugin_options.h"
#include "core/error.h"
#include "core/result.h"
#include "observability/buildinfo/build_info.h"

namespace orbiq::backend::serve {

using BuildInfoSource = std::function<core::Result<observability::buildinfo::Info>()>;

// What the options print: the version and a line feed with "version" (which wins), else the
// JSON and a line feed. Fails with "build info mode not enabled" when neither option is set and
// with "get build info: %w" when the build carries no (readable) information.
core::Result<std::string> buildInfoOutput(const serve::CommandLineOptions& options,
                                          const BuildInfoSource& buildInfo);

// buildInfoOutput for the options and the embedded information, written to standard output.
core::Error RunInfoMode(const CommandLineOptions& options);

}  // namespace orbiq::backend::serve
