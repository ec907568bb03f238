// Pool benchmarks. BM_PoolCheckout is one checkout and return of a connection on a warm pool
// (the driver answers at once, so the pool's own bookkeeping is what is measured), from 1 and 16
// threads at once on one pool with room for all of them: at 16 threads a checkout should take
// at most 2 us. BM_PoolCheckoutContended/16 is 16 threads on a pool of 4, where checkouts wait
// for each other's returns.
#include <benchmark/benchmark.h>

#include <memory>

#include "sqldb/connection_budget.h"
#include "sqldb/db.h"

namespace orbiq::bench {
namespace {

class InstantDriver : public sqldb::Driver {
 public:
  core::Result<std::unique_ptr<sqldb::Conn>> Open(const core::Context&, std::string_view) override {
    return std::unique_ptr<sqldb::Conn>(new Conn);
  }

 private:
  struct Conn : sqldb::Conn {
    core::Error Ping(const core::Context&) override { return {}; }
    core::Result<std::unique_ptr<sqldb::Rows>> Query(const core::Context&, std::string_view,
                                                     const std::vector<data::Value>&) override {
      return core::NewError("no statements here");
    }
    core::Error Close() override { return {}; }
  };
};

std::shared_ptr<sqldb::DB> pool(int64_t maxOpen) {
  sqldb::PoolLimits limits;
  limits.maxOpenConns = maxOpen;
  limits.maxIdleConns = maxOpen;
  return sqldb::OpenDB(std::make_shared<InstantDriver>(), "instant",
                       std::make_shared<sqldb::ConnectionBudget>(limits));
}

// Ping takes a connection (an idle one once warm), asks the instant driver and hands it back.
void checkouts(benchmark::State& state, sqldb::DB& db) {
  for (auto _ : state) {
    if (core::Error err = db.Ping(core::Context::Background())) {
      state.SkipWithError(err.message().c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PoolCheckout(benchmark::State& state) {
  static std::shared_ptr<sqldb::DB> shared = pool(100);
  checkouts(state, *shared);
}

void BM_PoolCheckoutContended(benchmark::State& state) {
  static std::shared_ptr<sqldb::DB> shared = pool(4);
  checkouts(state, *shared);
}

BENCHMARK(BM_PoolCheckout)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_PoolCheckoutContended)->Threads(16)->UseRealTime();

}  // namespace
}  // namespace orbiq::bench

BENCHMARK_MAIN();
