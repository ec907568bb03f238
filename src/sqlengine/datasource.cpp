#include "sqlengine/datasource.h"

#include <fmt/format.h>

#include "backend/httpadapter/resource_handler.h"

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

bool shouldRetry(const std::vector<std::string>& retryOn, std::string_view message) {
  for (const std::string& fragment : retryOn) {
    if (message.find(fragment) != std::string_view::npos) return true;
  }
  return false;
}

SQLDatasource::SQLDatasource(std::shared_ptr<Driver> driver)
    : c_(std::move(driver)), logger_(observability::log::DefaultLogger()) {}

SQLDatasource::~SQLDatasource() {
  for (const auto& conn : dbConnections_.Values()) {
    if (core::Error err = conn->db->Close()) {
      logger_->Warn(fmt::format("closing existing connection failed: {}", err.message()));
    }
  }
}

void SQLDatasource::Dispose() {
  for (const auto& conn : dbConnections_.Values()) {
    if (core::Error err = conn->db->CloseIdle()) {
      logger_->Warn(fmt::format("closing existing connection failed: {}", err.message()));
    }
  }
}

core::Result<std::shared_ptr<SQLDatasource>> SQLDatasource::NewDatasource(
    const backend::DataSourceInstanceSettings& settings) {
  ConnectResult connected = c_->Connect(settings, {});
  if (connected.err) {
    // The pool that may come with a time-out is never used; its late ping ends on its own.
    if (connected.db) (void)connected.db->Close();
    return connected.err;
  }
  if (!connected.db) return ErrorNoPool;
  storeDBConnection(defaultKey(getDatasourceUID(settings)), dbConnection{connected.db, settings});

  auto router = std::make_shared<backend::httpadapter::Router>();
  ORBIQ_RETURN_IF_ERROR(registerRoutes(*router));
  router_ = router;
  CallResourceHandler_ = std::make_shared<backend::httpadapter::HTTPResourceHandler>(
      [router](backend::httpadapter::ResponseWriter& w, const backend::httpadapter::Request& r) {
        router->ServeHTTP(w, r);
      },
      logger_);

  driverSettings_ = c_->Settings(settings);
  return shared_from_this();
}

std::optional<std::shared_ptr<const dbConnection>> SQLDatasource::getDBConnection(
    const std::string& key) const {
  return dbConnections_.Load(key);
}

void SQLDatasource::storeDBConnection(const std::string& key, dbConnection conn) {
  dbConnections_.Store(key, std::make_shared<const dbConnection>(std::move(conn)));
}

core::Result<SQLDatasource::ConnectionChoice> SQLDatasource::getDBConnectionFromQuery(
    const Query& query, std::string_view datasourceUID) {
  std::string_view args = query.connectionArgs();
  if (!EnableMultipleConnections && !driverSettings_.ForwardHeaders && !args.empty()) {
    return ErrorMissingMultipleConnectionsConfig;
  }
  std::string key = defaultKey(datasourceUID);
  auto defaultConn = getDBConnection(key);
  if (!defaultConn) return ErrorMissingDBConnection;
  // With header forwarding alone, queries share the default pool whatever their arguments.
  if (!EnableMultipleConnections || args.empty()) {
    return ConnectionChoice{std::move(key), *defaultConn};
  }
  std::string argsKey = keyWithConnectionArgs(datasourceUID, args);
  if (auto conn = getDBConnection(argsKey)) return ConnectionChoice{std::move(argsKey), *conn};

  // No lock across the connect: two tasks missing the same key both connect; the last store wins.
  ConnectResult connected = c_->Connect((*defaultConn)->settings, args);
  if (connected.err) {
    if (connected.db) (void)connected.db->Close();
    return connected.err;
  }
  if (!connected.db) return ErrorNoPool;
  auto entry = std::make_shared<const dbConnection>(
      dbConnection{connected.db, (*defaultConn)->settings});
  dbConnections_.Store(argsKey, entry);
  return ConnectionChoice{std::move(argsKey), std::move(entry)};
}

core::Result<std::shared_ptr<sqldb::DB>> SQLDatasource::GetDBFromQuery(
    const Query& query, std::string_view datasourceUID) {
  auto choice = getDBConnectionFromQuery(query, datasourceUID);
  if (!choice.ok()) return choice.error();
  return choice->conn->db;
}

core::Result<std::shared_ptr<sqldb::DB>> SQLDatasource::dbReconnect(const dbConnection& conn,
                                                                    const Query& query,
                                                                    const std::string& key) {
  if (conn.db) {
    if (core::Error err = conn.db->Close()) {
      logger_->Warn(fmt::format("closing existing connection failed: {}", err.message()));
    }
  }
  ConnectResult connected = c_->Connect(conn.settings, query.connectionArgs());
  if (connected.err) {
    if (connected.db) (void)connected.db->Close();
    return connected.err;
  }
  if (!connected.db) return ErrorNoPool;
  storeDBConnection(key, dbConnection{connected.db, conn.settings});
  return connected.db;
}

}  // namespace orbiq::sqlengine
