/*
 * Copies wire requests field by field into the framework's own records. Each request conversion
 * starts with PluginContext, which in turn builds the user, app, data source, configuration and
 * user-agent parts. Optional parts become null pointers when the message lacks them, so code
 * reading a context has to check them. Nothing here reports an error: a user agent that does not
 * parse is simply left out. Points in time and intervals take different routes from milliseconds,
 * the first through core::Time and the second through a plain multiplication.
 */
#include "backend/convert/from_protobuf.h"

#include <cstdint>
#include <string>

#include "backend/convert/user_agent_parser.h"
#include "backend/host_config.h"

namespace orbiq::backend::convert {

namespace {

constexpr uint64_t kNanosPerMilli = 1000000;

// Milliseconds scaled to nanoseconds in 64 bits, wrapping like the host's own arithmetic for
// values beyond about 292 years from the epoch (unsigned, so the wrap is defined).
int64_t millisToNanos(int64_t millis) {
  // For example, 1500 becomes 1,500,000,000, and -1 becomes -1,000,000, since the unsigned product
  // wraps back to the right negative value.
  return static_cast<int64_t>(static_cast<uint64_t>(millis) * kNanosPerMilli);
}

// Every millisecond count is a time: the time range of a query reaches the SQL of its macros, and
// a count scaled to nanoseconds would wrap beyond about 1678 and 2262.
core::Time timeFromEpochMS(int64_t millis) { return core::Time::FromUnixMilli(millis).Local(); }

// Protobuf map keys are unique, so no entry is lost in the copy; an empty map gives an empty
// result.
template <class ProtoMap>
std::unordered_map<std::string, std::string> toUnorderedMap(const ProtoMap& map) {
  return {map.begin(), map.end()};
}

}  // namespace

backend::PluginContext ConvertFromProtobuf::PluginContext(const pluginv2::PluginContext& msg) {
  backend::PluginContext ctx;
  ctx.OrgID = msg.orgid();
  ctx.PluginID = msg.pluginid();
  ctx.PluginVersion = msg.pluginversion();
  // The presence check keeps a missing user (null) apart from a user whose fields are all empty.
  if (msg.has_user()) {
    const pluginv2::User& user = msg.user();
    // Filled by position: the record's fields must stay in the order login, name, email, role, as
    // a swap of two fields of one type would still compile.
    ctx.User = std::make_shared<backend::User>(
        backend::User{user.login(), user.name(), user.email(), user.role()});
  }
  if (msg.has_appinstancesettings()) {
    const pluginv2::AppInstanceSettings& app = msg.appinstancesettings();
    ctx.AppInstanceSettings = std::make_shared<backend::AppInstanceSettings>(
        backend::AppInstanceSettings{app.jsondata(), toUnorderedMap(app.decryptedsecurejsondata()),
                                     timeFromEpochMS(app.lastupdatedms())});
  }
  // Reading an unset submessage yields a default instance, so absence has to be passed on as an
  // explicit null.
  ctx.DataSourceInstanceSettings = DataSourceInstanceSettings(
      msg.has_datasourceinstancesettings() ? &msg.datasourceinstancesettings() : nullptr,
      msg.pluginid());
  ctx.OrbiqConfig = std::make_shared<OrbiqCfg>(toUnorderedMap(msg.orbiqconfig()));
  ctx.UserAgent = UserAgent(msg.useragent());
  return ctx;
}

std::shared_ptr<backend::DataSourceInstanceSettings>
ConvertFromProtobuf::DataSourceInstanceSettings(const pluginv2::DataSourceInstanceSettings* msg,
                                                std::string_view pluginID) {
  if (msg == nullptr) return nullptr;
  auto settings = std::make_shared<backend::DataSourceInstanceSettings>();
  settings->ID = msg->id();
  settings->UID = msg->uid();
  // The type comes from the caller's plugin identifier, not from the settings message.
  settings->Type = std::string(pluginID);
  settings->Name = msg->name();
  settings->URL = msg->url();
  settings->User = msg->user();
  settings->Database = msg->database();
  settings->BasicAuthEnabled = msg->basicauthenabled();
  settings->BasicAuthUser = msg->basicauthuser();
  settings->JSONData = msg->jsondata();
  settings->DecryptedSecureJSONData = toUnorderedMap(msg->decryptedsecurejsondata());
  settings->Updated = timeFromEpochMS(msg->lastupdatedms());
  return settings;
}

// Empty and malformed text both end as null, so a bad user agent cannot fail the request it came
// with.
std::shared_ptr<backend::UserAgent> ConvertFromProtobuf::UserAgent(std::string_view text) {
  if (text.empty()) return nullptr;
  auto parsed = ParseUserAgent(text);
  // A host that sends something else simply has no known user agent.
  if (!parsed.ok()) return nullptr;
  return std::make_shared<backend::UserAgent>(std::move(parsed).value());
}

// The two ends are converted independently and not compared, so a range whose start lies after its
// end passes through as it is.
backend::TimeRange ConvertFromProtobuf::TimeRange(const pluginv2::TimeRange& msg) {
  return backend::TimeRange{timeFromEpochMS(msg.fromepochms()), timeFromEpochMS(msg.toepochms())};
}

backend::DataQuery ConvertFromProtobuf::DataQuery(const pluginv2::DataQuery& msg) {
  backend::DataQuery query;
  query.RefID = msg.refid();
  query.QueryType = msg.querytype();
  query.MaxDataPoints = msg.maxdatapoints();
  // A duration is a nanosecond count, so 15000 ms is stored as 15,000,000,000, which is 15 s.
  query.Interval = core::Duration(millisToNanos(msg.intervalms()));
  query.TimeRange = TimeRange(msg.timerange());
  query.JSON = msg.json();
  return query;
}

backend::QueryDataRequest ConvertFromProtobuf::QueryDataRequest(
    const pluginv2::QueryDataRequest& msg) {
  backend::QueryDataRequest req;
  req.PluginContext = PluginContext(msg.plugincontext());
  req.Headers = StringHeaders(msg.headers().begin(), msg.headers().end());
  req.Queries.reserve(static_cast<size_t>(msg.queries_size()));
  // Keeps the wire order and does not merge queries that share a RefID.
  for (const pluginv2::DataQuery& query : msg.queries()) req.Queries.push_back(DataQuery(query));
  return req;
}

backend::CheckHealthRequest ConvertFromProtobuf::CheckHealthRequest(
    const pluginv2::CheckHealthRequest& msg) {
  backend::CheckHealthRequest req;
  req.PluginContext = PluginContext(msg.plugincontext());
  req.Headers = StringHeaders(msg.headers().begin(), msg.headers().end());
  return req;
}

backend::CallResourceRequest ConvertFromProtobuf::CallResourceRequest(
    const pluginv2::CallResourceRequest& msg) {
  backend::CallResourceRequest req;
  req.PluginContext = PluginContext(msg.plugincontext());
  req.Path = msg.path();
  req.Method = msg.method();
  req.URL = msg.url();
  // Values keep their order under each key, and a key with an empty list still gets an entry with
  // no values.
  for (const auto& [key, list] : msg.headers()) {
    req.Headers[key] = std::vector<std::string>(list.values().begin(), list.values().end());
  }
  req.Body = msg.body();
  return req;
}

backend::SubscribeStreamRequest ConvertFromProtobuf::SubscribeStreamRequest(
    const pluginv2::SubscribeStreamRequest& msg) {
  // Filled by position as context, path, data; the publish and run conversions below rely on the
  // same field order in their records.
  return {PluginContext(msg.plugincontext()), msg.path(), msg.data()};
}

backend::PublishStreamRequest ConvertFromProtobuf::PublishStreamRequest(
    const pluginv2::PublishStreamRequest& msg) {
  return {PluginContext(msg.plugincontext()), msg.path(), msg.data()};
}

backend::RunStreamRequest ConvertFromProtobuf::RunStreamRequest(
    const pluginv2::RunStreamRequest& msg) {
  return {PluginContext(msg.plugincontext()), msg.path(), msg.data()};
}

}  // namespace orbiq::backend::convert
