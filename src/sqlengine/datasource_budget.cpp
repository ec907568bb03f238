#include "sqlengine/datasource_budget.h"

#include <fmt/format.h>

#include <map>

namespace orbiq::sqlengine {

namespace {

struct BudgetTable {
  core::Mutex mu;
  std::map<std::string, std::weak_ptr<DataSourceBudget>, std::less<>> budgets ORBIQ_GUARDED_BY(mu);
};

BudgetTable& budgetTable() {
  // Never destroyed: instances may outlive static destruction on threads of their own.
  static BudgetTable* const table = new BudgetTable;
  return *table;
}

}  // namespace

std::shared_ptr<DataSourceBudget> DataSourceBudget::Of(std::string_view tenant,
                                                       const std::string& datasourceUID) {
  // Like the instance cache's keys: the tenant, when there is one, then "#".
  const std::string key =
      tenant.empty() ? datasourceUID : fmt::format("{}#{}", tenant, datasourceUID);
  BudgetTable& table = budgetTable();
  core::MutexLock lock(table.mu);
  std::erase_if(table.budgets, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<DataSourceBudget>& slot = table.budgets[key];
  if (auto live = slot.lock()) return live;
  auto budget = std::make_shared<DataSourceBudget>(QueryThreads::Shared());
  slot = budget;
  return budget;
}

DataSourceBudget::DataSourceBudget(QueryThreads& threads)
    : queryThreads_(threads),
      connections_(std::make_shared<sqldb::ConnectionBudget>(PoolLimitsOf(DriverSettings{}))),
      threads_(std::make_shared<ThreadShare>(threads.ShareLimit(DriverSettings{}.MaxOpenConns))),
      stuck_(std::make_shared<StuckCalls>(
          static_cast<int64_t>(threads.ShareLimit(DriverSettings{}.MaxOpenConns)))) {}

void DataSourceBudget::TakeOver(const DriverSettings& settings,
                                const std::shared_ptr<ConnectionCache>& cache) {
  const size_t share = queryThreads_.ShareLimit(settings.MaxOpenConns);
  threads_->SetLimit(share);
  // A stuck call holds one of the data source's threads.
  stuck_->SetLimit(static_cast<int64_t>(share));
  connections_->SetLimits(PoolLimitsOf(settings));
  std::shared_ptr<ConnectionCache> replaced;
  {
    core::MutexLock lock(mu_);
    replaced = current_.lock();
    current_ = cache;
  }
  // Without the lock: closing idle connections talks to the database.
  if (replaced && replaced != cache) replaced->Retire();
}

}  // namespace orbiq::sqlengine
