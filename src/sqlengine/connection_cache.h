// ConnectionCache: the connection pools of one data source instance. One default pool under
// "<identity>-default", with per-query connections one pool per distinct set of connection
// arguments, and new pools for reconnects; every pool the cache opens shares the data source's
// sqldb::ConnectionBudget (with the pools of its other instances), so its limits hold over all
// of them together. Once a newer instance has replaced this one the cache is retired: it keeps no
// idle connection, and a connection that comes back from a call closes.
//
// Configure it during instance creation (OpenDefault, Configure); afterwards it is shared by
// concurrent calls. The map is safe for concurrent reads and writes, and no lock is held across
// a connect. Every pool is closed when the cache goes.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/plugin_context.h"
#include "core/error.h"
#include "core/mutex.h"
#include "core/result.h"
#include "observability/log/logger.h"
#include "sqldb/connection_budget.h"
#include "sqldb/db.h"
#include "sqlengine/concurrent_map.h"
#include "sqlengine/driver.h"
#include "sqlengine/query.h"

namespace orbiq::sqlengine {

// "received connection arguments but the feature is not enabled"
extern const core::Error ErrorMissingMultipleConnectionsConfig;
// "unable to get default db connection"
extern const core::Error ErrorMissingDBConnection;

// The merged macro table of one pool (defaults, the adapter's Macros and its PoolMacros), made
// on first use. Safe for concurrent use.
class PoolMacroTable {
 public:
  std::shared_ptr<const Macros> Get() const;
  void Set(std::shared_ptr<const Macros> macros);

 private:
  mutable core::Mutex mu_;
  std::shared_ptr<const Macros> macros_ ORBIQ_GUARDED_BY(mu_);
};

// One cache entry: a pool and the settings it was opened with (reused for reconnects and
// per-argument pools), and the pool's macro table once known.
struct DBConnection {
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

sqldb::PoolLimits PoolLimitsOf(const DriverSettings& settings);

class ConnectionCache {
 public:
  // Every pool counts its connections against `budget`.
  ConnectionCache(std::shared_ptr<Driver> driver,
                  std::shared_ptr<observability::log::Logger> logger,
                  std::shared_ptr<sqldb::ConnectionBudget> budget);
  ~ConnectionCache();
  ConnectionCache(const ConnectionCache&) = delete;
  ConnectionCache& operator=(const ConnectionCache&) = delete;

  // Opens the default pool for `settings` and stores it under the default key of their
  // identity. A Connect error comes back unchanged and stores nothing.
  core::Error OpenDefault(const backend::DataSourceInstanceSettings& settings);
  // The connection choice, once the adapter's settings are known.
  void Configure(const DriverSettings& settings, bool enableMultipleConnections);

  std::optional<std::shared_ptr<const DBConnection>> getDBConnection(const std::string& key) const;
  void storeDBConnection(const std::string& key, DBConnection conn);

  struct ConnectionChoice {
    std::string key;
    std::shared_ptr<const DBConnection> conn;
  };
  // The entry a query runs on: the default one, or with per-query connections the one of its
  // connection arguments (opened on first use; two tasks missing the same key both connect and
  // the last store wins).
  core::Result<ConnectionChoice> getDBConnectionFromQuery(const Query& query,
                                                          std::string_view datasourceUID);
  // Closes the entry's pool, opens a new one with its settings and the query's connection
  // arguments, and stores it under `key`. A failed connect leaves the closed pool in place.
  core::Result<std::shared_ptr<sqldb::DB>> dbReconnect(const DBConnection& conn, const Query& query,
                                                       const std::string& key);

  // Lets every pool's idle connections go; the pools stay open.
  void CloseIdle();
  // A newer instance of the data source took over: the idle connections close now, and
  // Returned closes those that come back later.
  void Retire();
  // A call let its connection go back to `db`, one of this cache's pools.
  void Returned(sqldb::DB& db) const;
  std::vector<std::string> Keys() const { return dbConnections_.Keys(); }
  const std::shared_ptr<sqldb::ConnectionBudget>& Budget() const { return budget_; }

 private:
  // Connect, then the checks every new pool gets: a pool that comes with an error is closed and
  // the error returned; success without a pool is refused; the pool joins the budget.
  core::Result<std::shared_ptr<sqldb::DB>> connect(
      const backend::DataSourceInstanceSettings& settings, std::string_view connectionArgs);
  // Closes a pool that leaves the cache, with a warning when that fails.
  void closePool(sqldb::DB& db) const;

  ConcurrentMap<std::string, std::shared_ptr<const DBConnection>> dbConnections_;
  const std::shared_ptr<Driver> driver_;
  const std::shared_ptr<observability::log::Logger> logger_;
  const std::shared_ptr<sqldb::ConnectionBudget> budget_;
  // Set by Configure, before the cache is shared.
  bool enableMultipleConnections_ = false;
  bool forwardHeaders_ = false;
  std::atomic<bool> retired_{false};
};

}  // namespace orbiq::sqlengine
