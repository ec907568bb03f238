// Folder plugin: the program itself: main, the ODBC driver adapter, settings, connection strings
// and dialects, and the factory that joins the SQL engine to the driver. The only folder that
// knows every other one.
//
// newDatasource: the program's instance factory. Each call builds a fresh SQL engine over the
// shared ODBC adapter and connects it for the given data source; instances share nothing else.
#pragma once

#include <memory>

#include "backend/plugin_context.h"
#include "core/context.h"
#include "core/result.h"
#include "sqlengine/datasource.h"

namespace orbiq::plugin {

// The engine, or the error of its NewDatasource (settings errors, "connection timed out", ...).
// The context is not used.
core::Result<std::shared_ptr<sqlengine::SQLDatasource>> newDatasource(
    const core::Context& ctx, const backend::DataSourceInstanceSettings& settings);

}  // namespace orbiq::plugin
