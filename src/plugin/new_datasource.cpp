/*
 * Builds a new engine on the process-wide adapter and has it connect for the settings, under the
 * tenant read from the context.
 */
#include "plugin/new_datasource.h"

#include "backend/tenant.h"
#include "plugin/odbc_adapter.h"

namespace orbiq::plugin {

core::Result<std::shared_ptr<sqlengine::SQLDatasource>> newDatasource(
    const core::Context& ctx, const backend::DataSourceInstanceSettings& settings) {
  auto ds = std::make_shared<sqlengine::SQLDatasource>(SharedODBC());
  return ds->NewDatasource(settings, backend::TenantIDFromContext(ctx));
}

}  // namespace orbiq::plugin
