#include "plugin/odbc_adapter.h"

#include <chrono>
#include <optional>
#include <string>

#include "data/timeseries.h"
#include "plugin/connect.h"
#include "plugin/dialect.h"
#include "plugin/dialect_macros.h"
#include "plugin/settings.h"

namespace orbiq::plugin {

sqlengine::ConnectResult ODBC::Connect(const backend::DataSourceInstanceSettings& settings,
                                       std::string_view) {
  return plugin::Connect(settings);
}

sqlengine::ConnectResult ODBC::ConnectWithin(
    const backend::DataSourceInstanceSettings& settings, std::string_view,
    const std::shared_ptr<sqldb::ConnectionBudget>& budget) {
  return plugin::Connect(settings, budget);
}

std::vector<sqlutil::Converter> ODBC::Converters() {
  sqlutil::Converter dynamic;
  dynamic.Name = "dynamic";
  dynamic.InputTypeName = "dynamic";
  dynamic.Dynamic = true;
  return {std::move(dynamic)};
}

sqlengine::Macros ODBC::Macros() { return {}; }

core::Result<sqlengine::Macros> ODBC::MacrosForPool(
    const core::Context& ctx, sqldb::DB& pool,
    const backend::DataSourceInstanceSettings& settings) {
  ORBIQ_ASSIGN_OR_RETURN(plugin::Settings loaded, LoadSettings(settings));
  if (std::optional<Dialect> forced = DialectNamed(loaded.Dialect)) return DialectMacros(*forced);
  ORBIQ_ASSIGN_OR_RETURN(std::string product, pool.DBMSName(ctx));
  return DialectMacros(DialectOfProduct(product));
}

sqlengine::DriverSettings ODBC::Settings(const backend::DataSourceInstanceSettings& settings) {
  sqlengine::DriverSettings s;
  s.Timeout = std::chrono::seconds(30);
  s.FillMode = std::make_shared<const data::FillMissing>(data::FillMissing{data::FillModeNull, 0});
  return DriverLimits(settings, std::move(s));
}

const std::shared_ptr<ODBC>& SharedODBC() {
  static const std::shared_ptr<ODBC> adapter = std::make_shared<ODBC>();
  return adapter;
}

}  // namespace orbiq::plugin
