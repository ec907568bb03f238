// DataSourceBudget: what every engine instance of one data source shares, whatever version of
// its settings it was made for: the connection budget of all its pools, its share of the query
// threads and its count of stuck calls. A settings update gives the data source a new instance
// while the replaced one still finishes its calls; the new one takes the budget over with its
// own limits, so the data source never holds more than maxOpenConns connections: the replaced
// instances' idle connections close at once, and those still in use count against the same
// limit until they come back, and then close.
//
// One budget per data source identity (tenant and getDatasourceUID), kept in a process-wide table
// for as long as an instance holds it. Thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/mutex.h"
#include "sqldb/connection_budget.h"
#include "sqlengine/connection_cache.h"
#include "sqlengine/driver.h"
#include "sqlengine/query_threads.h"
#include "sqlengine/stuck_call_watch.h"

namespace orbiq::sqlengine {

class DataSourceBudget {
 public:
  // The budget the live instances of `datasourceUID` of `tenant` share, or a new one with the
  // default limits.
  static std::shared_ptr<DataSourceBudget> Of(std::string_view tenant,
                                              const std::string& datasourceUID);

  explicit DataSourceBudget(QueryThreads& threads);
  DataSourceBudget(const DataSourceBudget&) = delete;
  DataSourceBudget& operator=(const DataSourceBudget&) = delete;

  const std::shared_ptr<sqldb::ConnectionBudget>& Connections() const { return connections_; }
  const std::shared_ptr<ThreadShare>& Threads() const { return threads_; }
  const std::shared_ptr<StuckCalls>& Stuck() const { return stuck_; }

  // A newly made instance, whose pools are in `cache`, takes over: the limits become those of
  // `settings`, and the caches of the instances it replaces are retired.
  void TakeOver(const DriverSettings& settings, const std::shared_ptr<ConnectionCache>& cache);

 private:
  QueryThreads& queryThreads_;
  const std::shared_ptr<sqldb::ConnectionBudget> connections_;
  const std::shared_ptr<ThreadShare> threads_;
  const std::shared_ptr<StuckCalls> stuck_;
  core::Mutex mu_;
  std::weak_ptr<ConnectionCache> current_ ORBIQ_GUARDED_BY(mu_);  // the newest instance's
};

}  // namespace orbiq::sqlengine
