/*
 * Turns the command-line options into protobuf requests that are ready to send. PrepareCalls first
 * builds one plugin context from the settings and secure files, then copies it into a request for
 * each call, reading query and body files as it goes. The first file that fails to read or parse
 * ends the whole preparation, so a caller gets either all requests or an error. The same `now`
 * serves the default time range and the fallback change stamp.
 */
#include "requests.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <cctype>
#include <nlohmann/json.hpp>

#include "core/read_input.h"

namespace orbiq::pluginhost {

namespace {

// The host's user agent, with the architecture named as the host names it.
std::string userAgent() {
  utsname name{};
  std::string arch = uname(&name) == 0 ? name.machine : "unknown";
  if (arch == "x86_64") arch = "amd64";
  if (arch == "aarch64") arch = "arm64";
  // Keeps letters and digits only, so whatever uname reports cannot break the parenthesised part
  // of the agent string; this runs after the renames because "x86_64" would lose its underscore
  // and no longer match.
  std::erase_if(arch, [](unsigned char c) { return !std::isalnum(c); });
  return "Orbiq/0.0.0-pluginhost (linux; " + arch + ")";
}

// When the settings last changed, as the host's "updated" stamp: a changed file makes the
// plugin build a new instance, also in a long-running standalone server.
int64_t lastUpdatedMs(const Options& options, core::Time now) {
  int64_t latest = 0;
  for (const std::string* path : {&options.settingsFile, &options.secureFile}) {
    struct stat st {};
    // Paths with no modification time to offer are passed over: an unset one, "-", or one that
    // stat cannot reach. No error is raised here, since pluginContext reads the files itself
    // afterwards.
    if (path->empty() || *path == "-" || stat(path->c_str(), &st) != 0) continue;
    // Whole milliseconds, the newer file winning: 12 s and 345678901 ns give 12 * 1000 + 345 =
    // 12345.
    latest =
        std::max<int64_t>(latest, int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1000000);
  }
  // With no usable file time the settings count as changed now.
  return latest > 0 ? latest : now.UnixMilli();
}

core::Result<pluginv2::PluginContext> pluginContext(const Options& options, core::Time now) {
  pluginv2::PluginContext ctx;
  ctx.set_orgid(1);
  ctx.set_pluginid(kPluginID);
  ctx.set_useragent(userAgent());
  // Without a settings file the context carries no data source at all, and the secure file is not
  // looked at.
  if (options.settingsFile.empty()) return ctx;

  pluginv2::DataSourceInstanceSettings& ds = *ctx.mutable_datasourceinstancesettings();
  ds.set_id(options.id);
  ds.set_uid(options.uid);
  ds.set_name("plugin-host");
  ds.set_lastupdatedms(lastUpdatedMs(options, now));
  ORBIQ_ASSIGN_OR_RETURN(std::string settings, core::ReadInput(options.settingsFile));
  ds.set_jsondata(std::move(settings));
  if (options.secureFile.empty()) return ctx;

  ORBIQ_ASSIGN_OR_RETURN(std::string text, core::ReadInput(options.secureFile));
  // Parsing with exceptions off yields a discarded value for malformed text, which is not an
  // object either, so the check below catches both cases.
  const auto secure = nlohmann::json::parse(text, nullptr, false);
  if (!secure.is_object()) {
    return core::NewError(options.secureFile + ": not a JSON object of texts");
  }
  for (auto it = secure.begin(); it != secure.end(); ++it) {
    if (!it.value().is_string()) {
      return core::NewError(options.secureFile + ": value of " + it.key() + " is not a text");
    }
    (*ds.mutable_decryptedsecurejsondata())[it.key()] = it.value().get<std::string>();
  }
  return ctx;
}

core::Result<pluginv2::QueryDataRequest> queryRequest(const QueryCall& call,
                                                      const pluginv2::PluginContext& ctx,
                                                      core::Time now) {
  // Each bound defaults separately from `now`: giving only `to` leaves `from` at now minus 3600 s,
  // written here in nanoseconds.
  const core::Time to = call.to.value_or(now);
  const core::Time from = call.from.value_or(now.Add(-int64_t{3600} * 1000000000));
  pluginv2::QueryDataRequest request;
  *request.mutable_plugincontext() = ctx;
  for (size_t i = 0; i < call.queryFiles.size(); ++i) {
    ORBIQ_ASSIGN_OR_RETURN(std::string json, core::ReadInput(call.queryFiles[i]));
    pluginv2::DataQuery& q = *request.add_queries();
    // The refId comes from the file's position, so the order of the query files decides which
    // answer is "A" and which is "B".
    q.set_refid(RefID(i));
    q.set_json(std::move(json));
    q.set_intervalms(call.intervalMs);
    q.set_maxdatapoints(call.maxDataPoints);
    q.mutable_timerange()->set_fromepochms(from.UnixMilli());
    q.mutable_timerange()->set_toepochms(to.UnixMilli());
  }
  return request;
}

core::Result<pluginv2::CallResourceRequest> resourceRequest(const ResourceCall& call,
                                                            const pluginv2::PluginContext& ctx) {
  pluginv2::CallResourceRequest request;
  *request.mutable_plugincontext() = ctx;
  // The path loses its query string while the url keeps it: "tables?schema=x" gives path "tables".
  // Without a '?', find returns npos and substr keeps the whole text.
  request.set_path(call.path.substr(0, call.path.find('?')));
  request.set_url(call.path);
  request.set_method(call.method);
  if (!call.bodyFile.empty()) {
    ORBIQ_ASSIGN_OR_RETURN(std::string body, core::ReadInput(call.bodyFile));
    request.set_body(std::move(body));
  }
  return request;
}

}  // namespace

std::string RefID(size_t index) {
  std::string id;
  // Base 26 without a zero digit, hence the n - 1 in both places. Index 27 starts at n = 28: 27 %
  // 26 = 1 gives 'B', then n = 27 / 26 = 1 gives 'A' in front, so "AB".
  for (size_t n = index + 1; n > 0; n = (n - 1) / 26)
    id.insert(id.begin(), char('A' + (n - 1) % 26));
  return id;
}

core::Result<std::vector<PreparedCall>> PrepareCalls(const Options& options, core::Time now) {
  // Built once, outside the loop, so the settings files are read a single time and the calls
  // cannot differ in their data source or its change stamp.
  ORBIQ_ASSIGN_OR_RETURN(pluginv2::PluginContext ctx, pluginContext(options, now));
  std::vector<PreparedCall> prepared;
  for (const Call& call : options.calls) {
    PreparedCall p;
    p.kind = call.kind;
    switch (call.kind) {
      case CallKind::Health:
        *p.health.mutable_plugincontext() = ctx;
        break;
      case CallKind::Query: {
        ORBIQ_ASSIGN_OR_RETURN(p.query, queryRequest(call.query, ctx, now));
        p.output = call.query.output;
        break;
      }
      case CallKind::Resource: {
        ORBIQ_ASSIGN_OR_RETURN(p.resource, resourceRequest(call.resource, ctx));
        break;
      }
      case CallKind::Metrics:
        *p.metrics.mutable_plugincontext() = ctx;
        break;
    }
    prepared.push_back(std::move(p));
  }
  return prepared;
}

}  // namespace orbiq::pluginhost
