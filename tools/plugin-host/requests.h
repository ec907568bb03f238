// The wire requests of the calls on the command line, built before the plugin starts so that a
// missing or unreadable file stops the run before any process exists. Every request carries the
// same plugin context: one data source, as the host sends it. Reads files; no shared state.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"
#include "core/time.h"
#include "options.h"
#include "pluginv2/backend.pb.h"

namespace orbiq::pluginhost {

inline constexpr const char* kPluginID = "orbiq-odbc-datasource";

struct PreparedCall {
  CallKind kind = CallKind::Health;
  pluginv2::CheckHealthRequest health;
  pluginv2::QueryDataRequest query;
  pluginv2::CallResourceRequest resource;
  pluginv2::CollectMetricsRequest metrics;
  QueryOutput output;  // how to show a query's answer
};

// The requests of `options.calls`, in order. `now` is the end of a default time range (the
// last hour). Fails naming the file that cannot be read or is not what it should be.
core::Result<std::vector<PreparedCall>> PrepareCalls(const Options& options, core::Time now);

// "A", "B", ..., "Z", "AA", "AB", ...
std::string RefID(size_t index);

}  // namespace orbiq::pluginhost
