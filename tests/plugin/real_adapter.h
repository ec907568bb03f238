// A test adapter over the real ODBC adapter: the program's Connect, converters and macros, with
// tuning values, per-argument databases and connect side effects set by each test.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "core/json.h"
#include "plugin/odbc_adapter.h"
#include "sqlengine/datasource.h"

namespace orbiq::sqlengine::testing {

class RealAdapter : public plugin::ODBC {
 public:
  RealAdapter() { settings = plugin::ODBC().Settings({}); }

  ConnectResult Connect(const backend::DataSourceInstanceSettings& s,
                        std::string_view args) override {
    return ConnectWithin(s, args, nullptr);
  }
  ConnectResult ConnectWithin(const backend::DataSourceInstanceSettings& s, std::string_view args,
                              const std::shared_ptr<sqldb::ConnectionBudget>& budget) override {
    int attempt = connects++;
    if (beforeConnect) beforeConnect(attempt);
    // {"jsonData": {...}} replaces the data source's settings JSON for this pool.
    backend::DataSourceInstanceSettings chosen = s;
    if (!args.empty()) {
      auto parsed = core::json::Parse(args);
      if (parsed.ok() && parsed->is_object() && parsed->contains("jsonData")) {
        chosen.JSONData = (*parsed)["jsonData"].dump();
      }
    }
    return plugin::ODBC::ConnectWithin(chosen, args, budget);
  }
  DriverSettings Settings(const backend::DataSourceInstanceSettings&) override { return settings; }

  DriverSettings settings;
  std::function<void(int attempt)> beforeConnect;
  std::atomic<int> connects{0};
};

}  // namespace orbiq::sqlengine::testing
