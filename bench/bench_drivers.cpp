// The drivers' own options for reading a large result in pieces, measured on the 1,000,000-row
// benchmark table (bench_tables.h) through the plugin's path and on the raw floor:
//   BM_DriverQueryDataTable/<db>/<options>  the table as one table frame through the engine
//                                           (QueryData), with peak_rss and arrow_bytes
//   BM_DriverRawBlockFetch/<db>/<options>   the raw ODBC block fetch on the cursor the layer
//                                           asks for (raw_odbc.h), with peak_rss
//   BM_DriverRawForwardBlockFetch/...       the same on a forward-only cursor
//   BM_DriverRawCellFetch/...               one row per fetch on a forward-only cursor, every
//                                           cell by SQLGetData (the layer binds the cells of
//                                           its one-row fetches, and reads with SQLGetData only
//                                           values that outgrow their buffer)
// <options> are the attributes the case adds to the bare connection string (',' for ';'), each
// named explicitly, so that the plugin's own defaults for the driver do not mix in. Peaks are
// measured in a fresh process per case (peak_rss.h); compare them, and the times, within one run.
//   SQLite ODBC:           StepAPI=0 (the whole result as text in the driver), StepAPI=1
//   psqlODBC:              UseDeclareFetch=0 (libpq holds the whole result), UseDeclareFetch=1
//                          with Fetch=1000, 10000, 100000 rows per server cursor slice
//   MariaDB Connector/ODBC: OPTION=0 (the result stored in the client), OPTION=1048576 (the
//                          no-cache flag, documented for forward-only cursors), OPTION=3145728
//                          (no cache and every cursor forward-only)
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_tables.h"
#include "engine_cases.h"
#include "peak_rss.h"
#include "raw_odbc.h"

namespace orbiq::bench {
namespace {

std::vector<std::string> optionSets(Database db) {
  switch (db) {
    case Database::Sqlite:
      return {"StepAPI=0;", "StepAPI=1;"};
    case Database::Postgres:
      return {"UseDeclareFetch=0;", "UseDeclareFetch=1;Fetch=1000;",
              "UseDeclareFetch=1;Fetch=10000;", "UseDeclareFetch=1;Fetch=100000;"};
    case Database::Mariadb:
      return {"OPTION=0;", "OPTION=1048576;", "OPTION=3145728;"};
  }
  return {};
}

struct RawCase {
  const char* kind;
  RawRead (*read)(SQLHDBC, const char*);
};
constexpr RawCase kRawReads[] = {{"BlockFetch", &RawBlockFetch},
                                 {"ForwardBlockFetch", &RawForwardBlockFetch},
                                 {"CellFetch", &RawCellFetch}};

std::string label(std::string options) {
  if (!options.empty() && options.back() == ';') options.pop_back();
  for (char& c : options) {
    if (c == ';') c = ',';
  }
  return options;
}

void registerOptions(const TableDatabase& table) {
  for (const std::string& options : optionSets(table.kind)) {
    const std::string connectionString = BaseConnectionString(table.kind) + options;
    const std::string suffix = "/" + table.name + "/" + label(options);
    for (auto [kind, read] : kRawReads) {
      const std::string raw = std::string("BM_DriverRaw") + kind + suffix;
      RegisterPeakCase(raw, [connectionString, read = read] {
        RawConnection conn(connectionString);
        benchmark::DoNotOptimize(read(conn.dbc(), kTableQuery).checksum);
      });
      RegisterTableBenchmark(raw, [connectionString, raw, read = read](benchmark::State& s) {
        RawFloor(s, connectionString, read, raw);
      });
    }
    RegisterEngineTableCase("BM_DriverQueryDataTable" + suffix,
                            DataSourceSettings("bench-driver" + suffix, connectionString),
                            TableQueryJSON(kTableQuery), kTableRows);
  }
}

}  // namespace
}  // namespace orbiq::bench

int main(int argc, char** argv) {
  using namespace orbiq::bench;
  benchmark::Initialize(&argc, argv);
  ForEveryDatabase("bench_drivers", registerOptions);
  if (RunPeakCaseIfAsked()) return 0;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
