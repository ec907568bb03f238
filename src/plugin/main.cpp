// orbiq-odbc-datasource: the plugin process the host starts. Everything from the command line
// to the end of serving is the managed start's; this names the plugin and its factory, hands over
// the arguments and ends the process with the exit code the managed start returns.
#include <memory>
#include <string>
#include <vector>

#include "backend/serve/manage.h"
#include "core/process_exit.h"
#include "observability/log/logger.h"
#include "plugin/new_datasource.h"

namespace backend = orbiq::backend;
namespace core = orbiq::core;
namespace plugin = orbiq::plugin;

namespace {

core::Result<std::shared_ptr<backend::Instance>> newInstance(
    const core::Context& ctx, const backend::DataSourceInstanceSettings& settings) {
  ORBIQ_ASSIGN_OR_RETURN(auto datasource, plugin::newDatasource(ctx, settings));
  return std::shared_ptr<backend::Instance>(std::move(datasource));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  core::Result<int> exitCode =
      backend::serve::Manage("orbiq-odbc-datasource", newInstance, {}, args);
  if (!exitCode.ok()) {
    orbiq::observability::log::DefaultLogger()->Error(exitCode.error().message());
    exitCode = 1;
  }
  // Calls stuck in a database driver may still run on their threads: then the process ends
  // without running destructors under them.
  core::ExitProcess(*exitCode);
}
