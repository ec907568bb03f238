/*
 * Builds the text for the version and build-information options from a source passed in as a
 * function, which RunInfoMode binds to the embedded information, writing to standard output only
 * when that text was obtained.
 */
#include "backend/serve/build_info_mode.h"

#include <unistd.h>

#include "observability/log/logger.h"

namespace orbiq::backend::serve {

core::Result<std::string> buildInfoOutput(const serve::CommandLineOptions& options,
                                          const BuildInfoSource& buildInfo) {
  // Decided before buildInfo is called, so a call without either option costs no lookup.
  if (!options.BuildInfo && !options.Version) {
    return core::NewError("build info mode not enabled");
  }
  auto info = buildInfo();
  if (!info.ok()) return core::WrapPrefix("get build info", info.error());
  return (options.Version ? info->Version : observability::buildinfo::MarshalInfo(*info)) + "\n";
}

core::Error RunInfoMode(const CommandLineOptions& options) {
  auto output = buildInfoOutput(options, observability::buildinfo::GetBuildInfo);
  if (!output.ok()) return output.error();
  observability::log::FileDescriptorSink(STDOUT_FILENO)(*output);
  return {};
}

}  // namespace orbiq::backend::serve
