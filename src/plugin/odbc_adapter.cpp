/*
 * Joins the SQL engine to the plugin's own connection, dialect and settings code. Both connect
 * calls end in plugin::Connect and differ only in the budget passed on. Macros are chosen later,
 * once a pool exists, because the dialect may have to be asked of the database.
 */
#include "plugin/odbc_adapter.h"

#include <chrono>
#include <optional>
#include <string>

#include "data/timeseries.h"
#include "plugin/connect.h"
#include "plugin/datasource_settings.h"
#include "plugin/dialect.h"
#include "plugin/dialect_macros.h"
#include "plugin/masked_error.h"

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
  // A dialect named in the settings is taken first, so the pool is not asked and this call needs
  // no connection.
  if (std::optional<Dialect> forced = DialectNamed(loaded.Dialect)) {
    return DialectMacros(*forced, loaded.Zone);
  }
  auto product = pool.DBMSName(ctx);
  // Asking may connect, and a connect failure quotes what the settings hold.
  if (!product.ok()) return MaskedError(*SecretMaskOf(loaded), product.error());
  return DialectMacros(DialectOfProduct(*product), loaded.Zone);
}

sqlengine::DriverSettings ODBC::Settings(const backend::DataSourceInstanceSettings& settings) {
  sqlengine::DriverSettings s;
  // The "queryTimeout" setting's default; DriverLimits puts the data source's own in its place.
  s.Timeout = std::chrono::seconds(30);
  s.FillMode = std::make_shared<const data::FillMissing>(data::FillMissing{data::FillModeNull, 0});
  // The defaults are filled in before this call because DriverLimits takes them as its starting
  // point and returns the final values.
  return DriverLimits(settings, std::move(s));
}

const std::shared_ptr<ODBC>& SharedODBC() {
  // Built on the first call; the language runs this initialization once even when several threads
  // arrive together.
  static const std::shared_ptr<ODBC> adapter = std::make_shared<ODBC>();
  return adapter;
}

}  // namespace orbiq::plugin
