// ODBC: the program's driver adapter. It opens pools through ODBC, lets row conversion classify
// columns by their values (one dynamic converter), gives each pool the time macros of its
// database's SQL dialect and sets the engine's tuning values. It has no state: one shared value
// serves every engine instance, from any number of threads.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "backend/plugin_context.h"
#include "sqlengine/driver.h"
#include "sqlutil/converter.h"

namespace orbiq::plugin {

class ODBC : public sqlengine::Driver, public sqlengine::PoolMacros {
 public:
  // Opens the data source's pool (see plugin::Connect); connection arguments are not read.
  sqlengine::ConnectResult Connect(const backend::DataSourceInstanceSettings& settings,
                                   std::string_view connectionArgs) override;
  // The same, with the pool's connections counted against `budget` from the first one on.
  sqlengine::ConnectResult ConnectWithin(
      const backend::DataSourceInstanceSettings& settings, std::string_view connectionArgs,
      const std::shared_ptr<sqldb::ConnectionBudget>& budget) override;
  // One converter, "dynamic", with the Dynamic flag.
  std::vector<sqlutil::Converter> Converters() override;
  // Empty: the macros of a dialect come per pool (MacrosForPool).
  sqlengine::Macros Macros() override;
  // The dialect's macros (dialect_macros.h) in the data source's zone: the one the "dialect"
  // setting names, else the one of the database the pool reached (asked once; its connect
  // failure, with the data source's secrets hidden, is the error).
  core::Result<sqlengine::Macros> MacrosForPool(
      const core::Context& ctx, sqldb::DB& pool,
      const backend::DataSourceInstanceSettings& settings) override;
  // Timeout the "queryTimeout" setting (30 s by default), FillMode null, no retries, no header
  // forwarding, no request-wide errors, and the limits and zone of the settings (DriverLimits).
  sqlengine::DriverSettings Settings(const backend::DataSourceInstanceSettings& settings) override;
};

// The one shared adapter value.
const std::shared_ptr<ODBC>& SharedODBC();

}  // namespace orbiq::plugin
