/*
 * Builds the engine of one data source and forwards calls to its parts. NewDatasource opens the
 * default pool under the shared budget, builds the routes, applies the driver's settings and only
 * then stores the parts in the members. The other methods first test the pointer they depend on,
 * so a call before a successful NewDatasource gets an error, an empty list or null, or does
 * nothing. Data requests pass through RunQueries to QueryExecution, while the schema, table and
 * column lists come straight from Completable.
 */
#include "sqlengine/datasource.h"

namespace orbiq::sqlengine {

SQLDatasource::SQLDatasource(std::shared_ptr<Driver> driver)
    : driver_(std::move(driver)), logger_(observability::log::DefaultLogger()) {}

SQLDatasource::~SQLDatasource() = default;

core::Result<std::shared_ptr<SQLDatasource>> SQLDatasource::NewDatasource(
    const backend::DataSourceInstanceSettings& settings, std::string_view tenant) {
  // The first connection already counts against the data source's limits: an older instance of
  // it may still hold connections.
  auto budget = DataSourceBudget::Of(tenant, getDatasourceUID(settings));
  auto cache = std::make_shared<ConnectionCache>(driver_, logger_, budget->Connections());
  // The driver's settings are not fetched yet, so this pool opens under whatever limits the budget
  // holds now: the defaults, or those of an instance that is still alive.
  ORBIQ_RETURN_IF_ERROR(cache->OpenDefault(settings));
  auto routes = ResourceRoutes::New(Completable, CustomRoutes, logger_);
  if (!routes.ok()) return routes.error();

  // Both steps that can return an error lie above, before any member is set, so a failed call
  // leaves the handlers answering as they did before it.
  driverSettings_ = driver_->Settings(settings);
  cache->Configure(driverSettings_, EnableMultipleConnections);
  // Changes the shared limits and retires the replaced instance's cache, so it must wait until
  // this instance is sure to start.
  budget->TakeOver(driverSettings_, cache);
  budget_ = budget;
  cache_ = cache;
  routes_ = std::move(routes).value();
  QueryThreads& threads = QueryThreads::Shared();
  execution_ = std::make_shared<QueryExecution>(driver_, driverSettings_, cache, budget, threads,
                                                logger_, clock_);
  health_ = std::make_unique<HealthCheck>(driverSettings_, cache, budget, threads, logger_, clock_);
  // Needs an engine that a shared_ptr already owns; otherwise shared_from_this throws
  // std::bad_weak_ptr.
  return shared_from_this();
}

void SQLDatasource::Dispose() {
  if (cache_) cache_->CloseIdle();
}

core::Result<std::shared_ptr<sqldb::DB>> SQLDatasource::GetDBFromQuery(
    const Query& query, std::string_view datasourceUID) {
  if (!cache_) return ErrorMissingDBConnection;
  auto choice = cache_->getDBConnectionFromQuery(query, datasourceUID);
  if (!choice.ok()) return choice.error();
  return choice->conn->db;
}

QueryDataResult SQLDatasource::RunQueries(const core::Context& ctx,
                                          const backend::QueryDataRequest& req) {
  if (!execution_) return {{}, ErrorMissingDBConnection};
  return execution_->QueryData(ctx, req);
}

core::Result<backend::QueryDataResponse> SQLDatasource::QueryData(
    const core::Context& ctx, const backend::QueryDataRequest& req) {
  QueryDataResult result = RunQueries(ctx, req);
  if (result.err) return result.err;
  return std::move(result.response);
}

core::Result<backend::CheckHealthResult> SQLDatasource::CheckHealth(
    const core::Context& ctx, const backend::CheckHealthRequest& req) {
  if (!health_) return ErrorMissingDBConnection;
  return health_->CheckHealth(ctx, req);
}

core::Error SQLDatasource::CallResource(const core::Context& ctx,
                                        const backend::CallResourceRequest& req,
                                        backend::CallResourceResponseSender& sender) {
  if (!routes_) return ErrorNotImplemented;
  return routes_->CallResource(ctx, req, sender);
}

core::Result<ResourceList> SQLDatasource::Schemas(const core::Context& ctx,
                                                  const Options& options) {
  // Tests the public field, not routes_, so the lists do not depend on NewDatasource.
  if (!Completable) return ErrorNotImplemented;
  return Completable->Schemas(ctx, options);
}

core::Result<ResourceList> SQLDatasource::Tables(const core::Context& ctx, const Options& options) {
  if (!Completable) return ErrorNotImplemented;
  return Completable->Tables(ctx, options);
}

core::Result<ResourceList> SQLDatasource::Columns(const core::Context& ctx,
                                                  const Options& options) {
  if (!Completable) return ErrorNotImplemented;
  return Completable->Columns(ctx, options);
}

std::vector<std::string> SQLDatasource::CacheKeys() const {
  return cache_ ? cache_->Keys() : std::vector<std::string>{};
}

std::shared_ptr<sqldb::ConnectionBudget> SQLDatasource::PoolBudget() const {
  return budget_ ? budget_->Connections() : nullptr;
}

}  // namespace orbiq::sqlengine
