#include "backend/serve/build_info_mode.h"

#include <unistd.h>

#include "backend/log/logger.h"

namespace orbiq::backend::serve {

core::Result<std::string> buildInfoOutput(const grpcserver::CommandLineOptions& options,
                                          const BuildInfoSource& buildInfo) {
  if (!options.BuildInfo && !options.Version) {
    return core::NewError("build info mode not enabled");
  }
  auto info = buildInfo();
  if (!info.ok()) return core::WrapPrefix("get build info", info.error());
  return (options.Version ? info->Version : buildinfo::MarshalInfo(*info)) + "\n";
}

core::Error RunInfoMode() {
  auto output =
      buildInfoOutput(grpcserver::ProcessCommandLineOptions(), buildinfo::GetBuildInfo);
  if (!output.ok()) return output.error();
  log::FileDescriptorSink(STDOUT_FILENO)(*output);
  return {};
}

}  // namespace orbiq::backend::serve
