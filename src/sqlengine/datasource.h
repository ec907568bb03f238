// Folder sqlengine: the SQL engine of one data source: the query model and macros, the
// connection cache, query execution with its bounds and retries, the health check and the
// resource routes. Above sqlutil, sqldb and the framework's model; it knows no driver.
//
// SQLDatasource: the SQL engine for one configured data source, the thin facade the framework's
// handler interfaces reach. It owns the parts that do the work: the connection cache
// (connection_cache.h), query execution with its fan-out bound, stuck-call watch and retries
// (query_execution.h), the health check (health_check.h) and the completion routes
// (resource_routes.h). The limits it works within (connections, query threads, stuck calls) are
// the data source's, shared with the other instances of the same data source
// (datasource_budget.h): a newer instance takes them over with its own settings.
//
// Configure the public fields, then call NewDatasource once; afterwards the instance is shared
// read-only by concurrent calls. The pools close with the engine (see the destructor); Dispose
// only lets idle connections go.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backend/handlers.h"
#include "backend/httpadapter/http.h"
#include "backend/instance.h"
#include "core/context.h"
#include "core/error.h"
#include "core/result.h"
#include "observability/log/logger.h"
#include "sqldb/db.h"
#include "sqlengine/completable.h"
#include "sqlengine/connection_cache.h"
#include "sqlengine/datasource_budget.h"
#include "sqlengine/driver.h"
#include "sqlengine/health_check.h"
#include "sqlengine/query.h"
#include "sqlengine/query_execution.h"
#include "sqlengine/resource_routes.h"

namespace orbiq::sqlengine {

class SQLDatasource : public backend::Instance,
                      public backend::InstanceDisposer,
                      public backend::QueryDataHandler,
                      public backend::CheckHealthHandler,
                      public backend::CallResourceHandler,
                      public std::enable_shared_from_this<SQLDatasource> {
 public:
  explicit SQLDatasource(std::shared_ptr<Driver> driver);
  // Nothing of its own: the connection cache closes every pool (also one that a caller of
  // GetDBFromQuery still holds) when it goes, with the engine's parts or, when a query or ping
  // was given up on past its deadline, once that call returns.
  ~SQLDatasource() override;

  // Set before NewDatasource; read-only afterwards.
  std::shared_ptr<sqlengine::Completable> Completable;
  std::map<std::string, backend::httpadapter::Handler> CustomRoutes;
  bool EnableMultipleConnections = false;

  // Opens the default pool, registers the routes and fetches the driver settings. Returns this
  // engine, or the error that stopped it (a Connect error unchanged, or a route clash). `tenant`
  // is the host tenant the instance serves ("" for a single-tenant host): data sources of
  // different tenants never share a budget, even where their UIDs are alike.
  core::Result<std::shared_ptr<SQLDatasource>> NewDatasource(
      const backend::DataSourceInstanceSettings& settings, std::string_view tenant = "");
  // Instance clean-up once a newer instance has replaced this one: closes the idle connections of
  // every pool. The pools stay open, so calls still running (or arriving late) work on new
  // connections; they close with the engine. Safe to repeat.
  void Dispose() override;

  sqlengine::DriverSettings DriverSettings() const { return driverSettings_; }
  // The pool that a query would run on.
  core::Result<std::shared_ptr<sqldb::DB>> GetDBFromQuery(const Query& query,
                                                          std::string_view datasourceUID);

  // The engine-level data request: the collected response, and with DriverSettings::Errors
  // the joined errors of its queries beside it. Before NewDatasource, the error is
  // ErrorMissingDBConnection.
  QueryDataResult RunQueries(const core::Context& ctx, const backend::QueryDataRequest& req);

  // The handlers. Before NewDatasource, QueryData and CheckHealth fail with
  // ErrorMissingDBConnection and CallResource with ErrorNotImplemented. QueryData carries one of
  // RunQueries' two parts: the joined error when there is one, else the response.
  core::Result<backend::QueryDataResponse> QueryData(const core::Context& ctx,
                                                     const backend::QueryDataRequest& req) override;
  core::Result<backend::CheckHealthResult> CheckHealth(
      const core::Context& ctx, const backend::CheckHealthRequest& req) override;
  core::Error CallResource(const core::Context& ctx, const backend::CallResourceRequest& req,
                           backend::CallResourceResponseSender& sender) override;

  // Completion lists from Completable; ErrorNotImplemented without one.
  core::Result<ResourceList> Schemas(const core::Context& ctx, const Options& options);
  core::Result<ResourceList> Tables(const core::Context& ctx, const Options& options);
  core::Result<ResourceList> Columns(const core::Context& ctx, const Options& options);

  // Where the engine logs; the process logger unless replaced before NewDatasource.
  void SetLogger(std::shared_ptr<observability::log::Logger> logger) {
    logger_ = std::move(logger);
  }
  const std::shared_ptr<observability::log::Logger>& Logger() const { return logger_; }
  // The clock of the grace period given to stuck driver calls; the steady clock unless
  // replaced before NewDatasource (tests).
  void SetWatchClock(std::shared_ptr<const WatchClock> clock) { clock_ = std::move(clock); }
  // The cache keys, for diagnostics and tests.
  std::vector<std::string> CacheKeys() const;
  // The limits every pool of the data source shares, for diagnostics and tests.
  std::shared_ptr<sqldb::ConnectionBudget> PoolBudget() const;
  // The data source's limits, shared with its other instances; null before NewDatasource.
  const std::shared_ptr<DataSourceBudget>& Budget() const { return budget_; }

 private:
  const std::shared_ptr<Driver> driver_;  // the driver adapter
  sqlengine::DriverSettings driverSettings_;
  std::shared_ptr<observability::log::Logger> logger_;
  std::shared_ptr<const WatchClock> clock_ = SteadyWatchClock();
  // Made by NewDatasource, read-only afterwards.
  std::shared_ptr<DataSourceBudget> budget_;
  std::shared_ptr<ConnectionCache> cache_;
  std::unique_ptr<ResourceRoutes> routes_;
  std::shared_ptr<QueryExecution> execution_;
  std::unique_ptr<HealthCheck> health_;
};

}  // namespace orbiq::sqlengine
