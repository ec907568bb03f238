/*
 * Opens connection pools through the driver, keeps them in a map keyed by data source identity
 * plus connection arguments, and closes them. OpenDefault has to store the default entry before
 * getDBConnectionFromQuery can serve a query, since per-argument pools are opened with that
 * entry's settings. Pools for the default, for a set of arguments and for a reconnect all come
 * from connect. Entries are shared as const and replaced whole, so a reconnect does not alter the
 * entry a caller already holds. After Retire, Returned closes idle connections as calls give them
 * back.
 */
#include "sqlengine/connection_cache.h"

#include <fmt/format.h>

#include "core/mutex.h"

namespace orbiq::sqlengine {

const core::Error ErrorMissingMultipleConnectionsConfig =
    core::NewError("received connection arguments but the feature is not enabled");
const core::Error ErrorMissingDBConnection = core::NewError("unable to get default db connection");

namespace {
// A driver that reports success must hand back a pool.
const core::Error ErrorNoPool = core::NewError("driver returned no connection pool");
}  // namespace

std::string getDatasourceUID(const backend::DataSourceInstanceSettings& settings) {
  if (!settings.UID.empty()) return settings.UID;
  return fmt::format("{}", settings.ID);
}

std::string defaultKey(std::string_view datasourceUID) {
  return fmt::format("{}-{}", datasourceUID, "default");
}

std::string keyWithConnectionArgs(std::string_view datasourceUID, std::string_view args) {
  return fmt::format("{}-{}", datasourceUID, args);
}

sqldb::PoolLimits PoolLimitsOf(const DriverSettings& settings) {
  // Filled by position, so the order here must match the fields of PoolLimits.
  return sqldb::PoolLimits{settings.MaxOpenConns, settings.MaxIdleConns, settings.ConnMaxLifetime,
                           settings.ConnMaxIdleTime};
}

std::shared_ptr<const Macros> PoolMacroTable::Get() const {
  core::MutexLock lock(mu_);
  // Hands out a copy of the shared pointer, so a caller's table outlives a later Set; null until
  // the first Set.
  return macros_;
}

void PoolMacroTable::Set(std::shared_ptr<const Macros> macros) {
  core::MutexLock lock(mu_);
  macros_ = std::move(macros);
}

ConnectionCache::ConnectionCache(std::shared_ptr<Driver> driver,
                                 std::shared_ptr<observability::log::Logger> logger,
                                 std::shared_ptr<sqldb::ConnectionBudget> budget)
    : driver_(std::move(driver)), logger_(std::move(logger)), budget_(std::move(budget)) {}

ConnectionCache::~ConnectionCache() {
  // Values copies the entries out, so the map's lock is not held while the pools close.
  for (const auto& conn : dbConnections_.Values()) closePool(*conn->db);
}

void ConnectionCache::closePool(sqldb::DB& db) const {
  if (core::Error err = db.Close()) {
    logger_->Warn(fmt::format("closing existing connection failed: {}", err.message()));
  }
}

void ConnectionCache::CloseIdle() {
  for (const auto& conn : dbConnections_.Values()) {
    if (core::Error err = conn->db->CloseIdle()) {
      logger_->Warn(fmt::format("closing existing connection failed: {}", err.message()));
    }
  }
}

void ConnectionCache::Retire() {
  // The flag goes up before the sweep. A connection given back too early for Returned to see the
  // flag is then already idle when CloseIdle runs; in the other order one could slip in between
  // the two steps and stay open.
  retired_.store(true);
  CloseIdle();
}

void ConnectionCache::Returned(sqldb::DB& db) const {
  if (!retired_.load()) return;
  if (core::Error err = db.CloseIdle()) {
    logger_->Warn(fmt::format("closing existing connection failed: {}", err.message()));
  }
}

core::Result<std::shared_ptr<sqldb::DB>> ConnectionCache::connect(
    const backend::DataSourceInstanceSettings& settings, std::string_view connectionArgs) {
  ConnectResult connected = driver_->ConnectWithin(settings, connectionArgs, budget_);
  if (connected.err) {
    // A pool that comes with an error (a connect time-out) is never used; a late ping ends on
    // its own.
    if (connected.db) (void)connected.db->Close();
    return connected.err;
  }
  if (!connected.db) return ErrorNoPool;
  connected.db->ShareBudget(budget_);
  return connected.db;
}

core::Error ConnectionCache::OpenDefault(const backend::DataSourceInstanceSettings& settings) {
  auto db = connect(settings, {});
  if (!db.ok()) return db.error();
  storeDBConnection(defaultKey(getDatasourceUID(settings)), DBConnection{*db, settings});
  return {};
}

void ConnectionCache::Configure(const DriverSettings& settings, bool enableMultipleConnections) {
  enableMultipleConnections_ = enableMultipleConnections;
  forwardHeaders_ = settings.ForwardHeaders;
}

std::optional<std::shared_ptr<const DBConnection>> ConnectionCache::getDBConnection(
    const std::string& key) const {
  return dbConnections_.Load(key);
}

void ConnectionCache::storeDBConnection(const std::string& key, DBConnection conn) {
  dbConnections_.Store(key, std::make_shared<const DBConnection>(std::move(conn)));
}

core::Result<ConnectionCache::ConnectionChoice> ConnectionCache::getDBConnectionFromQuery(
    const Query& query, std::string_view datasourceUID) {
  std::string_view args = query.connectionArgs();
  if (!enableMultipleConnections_ && !forwardHeaders_ && !args.empty()) {
    return ErrorMissingMultipleConnectionsConfig;
  }
  std::string key = defaultKey(datasourceUID);
  auto defaultConn = getDBConnection(key);
  if (!defaultConn) return ErrorMissingDBConnection;
  // With header forwarding alone, queries share the default pool whatever their arguments.
  if (!enableMultipleConnections_ || args.empty()) {
    return ConnectionChoice{std::move(key), *defaultConn};
  }
  std::string argsKey = keyWithConnectionArgs(datasourceUID, args);
  // argsKey is moved from only on a hit, so after a miss it still names the pool opened below.
  if (auto conn = getDBConnection(argsKey)) return ConnectionChoice{std::move(argsKey), *conn};

  auto db = connect((*defaultConn)->settings, args);
  if (!db.ok()) return db.error();
  // The entry gets an empty macro table of its own rather than the default pool's. It is returned
  // directly, not loaded again, so this caller runs on the pool it opened even if another task has
  // since stored over the key.
  auto entry = std::make_shared<const DBConnection>(DBConnection{*db, (*defaultConn)->settings});
  dbConnections_.Store(argsKey, entry);
  return ConnectionChoice{std::move(argsKey), std::move(entry)};
}

core::Result<std::shared_ptr<sqldb::DB>> ConnectionCache::dbReconnect(const DBConnection& conn,
                                                                      const Query& query,
                                                                      const std::string& key) {
  // Whoever still holds the old entry is left with a closed pool, so later work must use the
  // returned pool or load the key again.
  if (conn.db) closePool(*conn.db);
  auto db = connect(conn.settings, query.connectionArgs());
  if (!db.ok()) return db.error();
  // Replacing the entry also replaces its macro table, which starts empty again for the new pool.
  storeDBConnection(key, DBConnection{*db, conn.settings});
  return *db;
}

}  // namespace orbiq::sqlengine
