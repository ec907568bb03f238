#include "plugin/odbc_adapter.h"

#include <chrono>

#include "data/timeseries.h"
#include "plugin/connect.h"

namespace orbiq::plugin {

sqlengine::ConnectResult ODBC::Connect(const backend::DataSourceInstanceSettings& settings,
                                       std::string_view) {
  ConnectResult result = plugin::Connect(settings);
  return {std::move(result.db), std::move(result.err)};
}

std::vector<sqlutil::Converter> ODBC::Converters() {
  sqlutil::Converter dynamic;
  dynamic.Name = "dynamic";
  dynamic.InputTypeName = "dynamic";
  dynamic.Dynamic = true;
  return {std::move(dynamic)};
}

sqlengine::Macros ODBC::Macros() { return {}; }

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
