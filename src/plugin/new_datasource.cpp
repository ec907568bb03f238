/*
 * The local engine only starts the call; its NewDatasource supplies the result handed back, error
 * included.
 */
#include "plugin/new_datasource.h"

#include "plugin/odbc_adapter.h"

namespace orbiq::plugin {

core::Result<std::shared_ptr<sqlengine::SQLDatasource>> newDatasource(
    const core::Context&, const backend::DataSourceInstanceSettings& settings) {
  auto ds = std::make_shared<sqlengine::SQLDatasource>(SharedODBC());
  return ds->NewDatasource(settings);
}

}  // namespace orbiq::plugin
