// orbiq-odbc-datasource: the plugin process the host starts. Everything from the command line
// to the end of serving is the managed start's; this only names the plugin and its factory.
#include <memory>

#include "backend/log/logger.h"
#include "backend/serve/manage.h"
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

int main() {
  if (core::Error err = backend::serve::Manage("orbiq-odbc-datasource", newInstance, {})) {
    backend::log::DefaultLogger()->Error(err.message());
    return 1;
  }
  return 0;
}
