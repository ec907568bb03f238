/*
 * Wires one data source's engine together, then forwards each call to the part that does the work.
 * NewDatasource opens the default pool, builds the routes, asks the adapter for its settings, and
 * then creates query execution and the health check on the same cache and deadline guard, so a
 * hung ping and a hung query count toward one limit. Until it succeeds the part pointers are null,
 * which is why the forwarding methods test them first.
 */
#include "sqlengine/datasource.h"

#include <algorithm>
#include <chrono>

namespace orbiq::sqlengine {

namespace {
// How long a thread of the instance waits for more work before it ends.
constexpr core::Duration kParkedThreadTime = std::chrono::seconds(10);
}  // namespace

SQLDatasource::SQLDatasource(std::shared_ptr<Driver> driver)
    : driver_(std::move(driver)), logger_(observability::log::DefaultLogger()) {}

SQLDatasource::~SQLDatasource() = default;

core::Result<std::shared_ptr<SQLDatasource>> SQLDatasource::NewDatasource(
    const backend::DataSourceInstanceSettings& settings) {
  // The cache stays local until both steps that can fail have passed. A connect error or route
  // clash therefore returns with the members unset, and dropping the last reference closes any
  // pool already opened.
  auto cache = std::make_shared<ConnectionCache>(driver_, logger_);
  ORBIQ_RETURN_IF_ERROR(cache->OpenDefault(settings));
  auto routes = ResourceRoutes::New(Completable, CustomRoutes, logger_);
  if (!routes.ok()) return routes.error();

  // The adapter expects this call only after the first pool is open, so the limits reach the cache
  // afterwards through Configure, still before concurrent calls can use it.
  driverSettings_ = driver_->Settings(settings);
  cache->Configure(driverSettings_, EnableMultipleConnections);
  // Clamping before the cast keeps a negative limit from becoming a huge unsigned number: -5 gives
  // 1 slot and 2 threads, 100 gives 200 threads.
  const auto slots = static_cast<size_t>(std::max<int64_t>(driverSettings_.MaxOpenConns, 1));
  // Enough waiting threads for a request's runners and their driver calls.
  auto threads = std::make_shared<CallThreads>(2 * slots, kParkedThreadTime);
  // Calls that hang count against the same limit as the connections they hold.
  auto guard = std::make_shared<DeadlineGuard>(driverSettings_.MaxOpenConns, threads);
  cache_ = cache;
  routes_ = std::move(routes).value();
  execution_ =
      std::make_shared<QueryExecution>(driver_, driverSettings_, cache, threads, guard, logger_);
  health_ = std::make_unique<HealthCheck>(driverSettings_, cache, guard, logger_);
  // Needs the engine to be owned by a shared_ptr already; otherwise this throws std::bad_weak_ptr.
  return shared_from_this();
}

void SQLDatasource::Dispose() {
  if (cache_) cache_->CloseIdle();
}

// Not a pure lookup: with per-query connections, the first use of a set of arguments connects and
// stores a new pool.
core::Result<std::shared_ptr<sqldb::DB>> SQLDatasource::GetDBFromQuery(
    const Query& query, std::string_view datasourceUID) {
  if (!cache_) return ErrorMissingDBConnection;
  auto choice = cache_->getDBConnectionFromQuery(query, datasourceUID);
  if (!choice.ok()) return choice.error();
  return choice->conn->db;
}

core::Result<backend::QueryDataResponse> SQLDatasource::QueryData(
    const core::Context& ctx, const backend::QueryDataRequest& req) {
  if (!execution_) return ErrorMissingDBConnection;
  return execution_->QueryData(ctx, req);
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

// Depends on Completable alone, so unlike the handlers it does not need NewDatasource to have run.
core::Result<ResourceList> SQLDatasource::Schemas(const core::Context& ctx,
                                                  const Options& options) {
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
  return cache_ ? cache_->Budget() : nullptr;
}

}  // namespace orbiq::sqlengine
