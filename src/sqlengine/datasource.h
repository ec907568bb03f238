// SQLDatasource: the SQL engine for one configured data source. It keeps a cache of connection
// pools (one default pool, and with EnableMultipleConnections one per distinct set of connection
// arguments), answers data requests by running every query as a task of its own, answers health
// checks by pinging the default pool, and serves the completion routes through an HTTP router.
//
// Configure the public fields, then call NewDatasource once; afterwards the instance is shared
// read-only by concurrent calls. The cache is a concurrent map; no lock is held across a
// database call. Every pool of the cache is closed when the last reference to the engine goes,
// since no call can run on it any more; Dispose only lets idle connections go.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/handlers.h"
#include "backend/httpadapter/http.h"
#include "backend/httpadapter/router.h"
#include "backend/instance.h"
#include "core/context.h"
#include "core/error.h"
#include "core/result.h"
#include "data/frame.h"
#include "data/timeseries.h"
#include "data/value.h"
#include "observability/log/logger.h"
#include "sqldb/db.h"
#include "sqldb/rows.h"
#include "sqlengine/completable.h"
#include "sqlengine/concurrent_map.h"
#include "sqlengine/driver_adapter.h"
#include "sqlengine/health_check.h"
#include "sqlengine/query.h"
#include "sqlengine/query_execution.h"
#include "sqlengine/resource_routes.h"
#include "sqlutil/converter.h"

namespace orbiq::sqlengine {

// "received connection arguments but the feature is not enabled"
extern const core::Error ErrorMissingMultipleConnectionsConfig;
inline const core::Error& MissingMultipleConnectionsConfig = ErrorMissingMultipleConnectionsConfig;
// "unable to get default db connection"
extern const core::Error ErrorMissingDBConnection;
inline const core::Error& MissingDBConnection = ErrorMissingDBConnection;

// The merged macro table of one pool (defaults, the adapter's Macros and its PoolMacros), made
// on first use. Safe for concurrent use.
class PoolMacroTable {
 public:
  std::shared_ptr<const Macros> Get() const;
  void Set(std::shared_ptr<const Macros> macros);

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const Macros> macros_;  // guarded by mu_
};

// One cache entry: a pool and the settings it was opened with (reused for reconnects and
// per-argument pools), and the pool's macro table once known.
struct dbConnection {
  std::shared_ptr<sqldb::DB> db;
  backend::DataSourceInstanceSettings settings;
  std::shared_ptr<PoolMacroTable> macros = std::make_shared<PoolMacroTable>();
};

// The data source identity: the UID, or the numeric ID in decimal when the UID is empty.
std::string getDatasourceUID(const backend::DataSourceInstanceSettings& settings);
// "<identity>-default"
std::string defaultKey(std::string_view datasourceUID);
// "<identity>-<connection arguments as raw JSON>"
std::string keyWithConnectionArgs(std::string_view datasourceUID, std::string_view args);

// Whether some entry of retryOn is a substring of message (the retry loops of queries and of
// the health check).
bool shouldRetry(const std::vector<std::string>& retryOn, std::string_view message);

class SQLDatasource : public backend::Instance,
                      public backend::InstanceDisposer,
                      public backend::QueryDataHandler,
                      public backend::CheckHealthHandler,
                      public backend::CallResourceHandler,
                      public std::enable_shared_from_this<SQLDatasource> {
 public:
  explicit SQLDatasource(std::shared_ptr<Driver> driver);
  // Closes every pool of the cache, also one that a caller of GetDBFromQuery still holds.
  ~SQLDatasource() override;

  // Set before NewDatasource; read-only afterwards.
  std::shared_ptr<sqlengine::Completable> Completable;
  std::map<std::string, backend::httpadapter::Handler> CustomRoutes;
  bool EnableMultipleConnections = false;

  // ---- Instance and connection cache (datasource.cpp) -----------------------------------------

  // Opens the default pool, registers the routes and fetches the driver settings. Returns this
  // engine, or the error that stopped it (a Connect error unchanged, or a route clash).
  core::Result<std::shared_ptr<SQLDatasource>> NewDatasource(
      const backend::DataSourceInstanceSettings& settings);
  // Instance clean-up once a newer instance has replaced this one: closes the idle connections of
  // every pool. The pools stay open, so calls still running (or arriving late) work on new
  // connections; they close with the engine. Safe to repeat.
  void Dispose() override;

  sqlengine::DriverSettings DriverSettings() const { return driverSettings_; }
  // The pool that a query would run on.
  core::Result<std::shared_ptr<sqldb::DB>> GetDBFromQuery(const Query& query,
                                                          std::string_view datasourceUID);

  struct ConnectionChoice {
    std::string key;
    std::shared_ptr<const dbConnection> conn;
  };
  std::optional<std::shared_ptr<const dbConnection>> getDBConnection(const std::string& key) const;
  void storeDBConnection(const std::string& key, dbConnection conn);
  core::Result<ConnectionChoice> getDBConnectionFromQuery(const Query& query,
                                                          std::string_view datasourceUID);
  core::Result<std::shared_ptr<sqldb::DB>> dbReconnect(const dbConnection& conn,
                                                       const Query& query, const std::string& key);

  // Where the engine logs; the process logger unless replaced before NewDatasource.
  void SetLogger(std::shared_ptr<observability::log::Logger> logger) {
    logger_ = std::move(logger);
  }
  const std::shared_ptr<observability::log::Logger>& Logger() const { return logger_; }
  // The cache keys, for diagnostics and tests.
  std::vector<std::string> CacheKeys() const { return dbConnections_.Keys(); }

  // ---- Query execution (query_execution.cpp) --------------------------------------------------
  // The steps are public so that embedding adapters and tests can drive them one by one.

  core::Result<backend::QueryDataResponse> QueryData(const core::Context& ctx,
                                                     const backend::QueryDataRequest& req) override;
  FramesResult handleQuery(const core::Context& ctx, const backend::DataQuery& query,
                           const std::string& datasourceUID, const backend::HTTPHeaders& headers);
  FramesResult QueryDB(const core::Context& ctx, sqldb::DB& db,
                       const std::vector<sqlutil::Converter>& converters,
                       const data::FillMissing* fillMode, const Query& query,
                       const std::vector<data::Value>& args);
  core::Result<data::Frames> getFrames(sqldb::Rows& rows, int64_t rowLimit,
                                       const std::vector<sqlutil::Converter>& converters,
                                       const data::FillMissing* fillMode, const Query& query);
  core::Error errors(Response& response);

  // ---- Health check (health_check.cpp) --------------------------------------------------------

  // A failed ping without retries fails the call with the ping error (whose text is also the
  // ERROR result's message, see check).
  core::Result<backend::CheckHealthResult> CheckHealth(
      const core::Context& ctx, const backend::CheckHealthRequest& req) override;
  HealthOutcome check(const dbConnection& conn);
  HealthOutcome checkWithRetries(const dbConnection& conn, const std::string& key,
                                 const backend::HTTPHeaders& headers);
  core::Error ping(const dbConnection& conn);

  // ---- Resource routes (resource_routes.cpp) --------------------------------------------------

  core::Error CallResource(const core::Context& ctx, const backend::CallResourceRequest& req,
                           backend::CallResourceResponseSender& sender) override;
  core::Result<ResourceList> Schemas(const core::Context& ctx, const Options& options);
  core::Result<ResourceList> Tables(const core::Context& ctx, const Options& options);
  core::Result<ResourceList> Columns(const core::Context& ctx, const Options& options);
  core::Error registerRoutes(backend::httpadapter::Router& router);
  backend::httpadapter::Handler getResources(std::string resourceType);

 private:
  // query_execution.cpp
  std::optional<FramesResult> retryOnMessage(const core::Context& ctx,
                                             const core::Context& deadlineCtx,
                                             const core::Error& firstErr,
                                             const dbConnection& first, const std::string& key,
                                             const Query& query, const data::FillMissing* fillMode,
                                             const std::vector<data::Value>& args);
  std::optional<FramesResult> retryOnTimeout(const core::Context& ctx, const dbConnection& first,
                                             const std::string& key, const Query& query,
                                             const data::FillMissing* fillMode,
                                             const std::vector<data::Value>& args);
  void sleepPause(const core::Context& ctx) const;
  // The macro table for the queries of a data source: that of its default pool (the adapter's
  // dialect, when it knows one, applies to every pool of the same data source).
  std::shared_ptr<const Macros> macrosFor(const core::Context& ctx,
                                          std::string_view datasourceUID);

  ConcurrentMap<std::string, std::shared_ptr<const dbConnection>> dbConnections_;
  std::shared_ptr<Driver> c_;
  sqlengine::DriverSettings driverSettings_;
  std::shared_ptr<backend::CallResourceHandler> CallResourceHandler_;
  std::shared_ptr<backend::httpadapter::Router> router_;
  std::shared_ptr<observability::log::Logger> logger_;
};

}  // namespace orbiq::sqlengine
