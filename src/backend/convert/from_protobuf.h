// Folder backend/convert: wire messages to the framework's records and back.
//
// Wire requests (pluginv2 messages) to the framework's request records. Wire times in
// milliseconds become nanosecond time points in the process's local zone, intervals become
// durations. Stateless and thread-safe; the records copy what they keep from the message, so
// the message may go away after the call.
//
//   backend::QueryDataRequest req = ConvertFromProtobuf::QueryDataRequest(wireRequest);
#pragma once

#include <memory>
#include <string_view>

#include "backend/call_resource.h"
#include "backend/check_health.h"
#include "backend/plugin_context.h"
#include "backend/query_data.h"
#include "backend/stream.h"
#include "backend/user_agent.h"
#include "pluginv2/backend.pb.h"

namespace orbiq::backend::convert {

struct ConvertFromProtobuf {
  // User and app settings converted inside; OrbiqConfig is always present (empty without a
  // map); UserAgent is absent when the text is empty or does not parse.
  static backend::PluginContext PluginContext(const pluginv2::PluginContext& msg);
  // Absent when `msg` is null; Type is the plugin identifier.
  static std::shared_ptr<backend::DataSourceInstanceSettings> DataSourceInstanceSettings(
      const pluginv2::DataSourceInstanceSettings* msg, std::string_view pluginID);
  // Absent when the text is empty or not a host user agent.
  static std::shared_ptr<backend::UserAgent> UserAgent(std::string_view text);
  static backend::TimeRange TimeRange(const pluginv2::TimeRange& msg);
  static backend::DataQuery DataQuery(const pluginv2::DataQuery& msg);
  static backend::QueryDataRequest QueryDataRequest(const pluginv2::QueryDataRequest& msg);
  static backend::CheckHealthRequest CheckHealthRequest(const pluginv2::CheckHealthRequest& msg);
  static backend::CallResourceRequest CallResourceRequest(const pluginv2::CallResourceRequest& msg);
  static backend::SubscribeStreamRequest SubscribeStreamRequest(
      const pluginv2::SubscribeStreamRequest& msg);
  static backend::PublishStreamRequest PublishStreamRequest(
      const pluginv2::PublishStreamRequest& msg);
  static backend::RunStreamRequest RunStreamRequest(const pluginv2::RunStreamRequest& msg);
};

}  // namespace orbiq::backend::convert
