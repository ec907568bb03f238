// Fuzzes the conversion of incoming wire requests: the first byte picks the message type, the
// rest is parsed as that message and converted. Conversion must never crash, keep every query
// in order and always give the host configuration.
#include <google/protobuf/stubs/logging.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "backend/convert/from_protobuf.h"

namespace {

using orbiq::backend::convert::ConvertFromProtobuf;

template <class Message>
bool parse(Message& msg, const uint8_t* data, size_t size) {
  return msg.ParseFromArray(data, static_cast<int>(size));
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

// Invalid UTF-8 in a string field fails the parse and makes protobuf log; keep the run quiet.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t kind = data[0] % 7;
  ++data;
  --size;
  switch (kind) {
    case 0: {
      pluginv2::QueryDataRequest msg;
      if (!parse(msg, data, size)) return 0;
      auto req = ConvertFromProtobuf::QueryDataRequest(msg);
      check(req.Queries.size() == static_cast<size_t>(msg.queries_size()));
      for (int i = 0; i < msg.queries_size(); ++i) {
        check(req.Queries[static_cast<size_t>(i)].RefID == msg.queries(i).refid());
      }
      check(req.PluginContext.OrbiqConfig != nullptr);
      // Reading the forwarded headers must cope with any key.
      (void)req.GetHTTPHeaders();
      break;
    }
    case 1: {
      pluginv2::CheckHealthRequest msg;
      if (!parse(msg, data, size)) return 0;
      auto req = ConvertFromProtobuf::CheckHealthRequest(msg);
      check(req.Headers.size() == msg.headers().size());
      break;
    }
    case 2: {
      pluginv2::CallResourceRequest msg;
      if (!parse(msg, data, size)) return 0;
      auto req = ConvertFromProtobuf::CallResourceRequest(msg);
      check(req.Body == msg.body());
      (void)req.GetHTTPHeaders();
      break;
    }
    case 3: {
      pluginv2::SubscribeStreamRequest msg;
      if (parse(msg, data, size)) ConvertFromProtobuf::SubscribeStreamRequest(msg);
      break;
    }
    case 4: {
      pluginv2::PublishStreamRequest msg;
      if (parse(msg, data, size)) ConvertFromProtobuf::PublishStreamRequest(msg);
      break;
    }
    case 5: {
      pluginv2::RunStreamRequest msg;
      if (parse(msg, data, size)) ConvertFromProtobuf::RunStreamRequest(msg);
      break;
    }
    default: {
      pluginv2::PluginContext msg;
      if (!parse(msg, data, size)) return 0;
      auto ctx = ConvertFromProtobuf::PluginContext(msg);
      check(static_cast<bool>(ctx.DataSourceInstanceSettings) ==
            msg.has_datasourceinstancesettings());
      if (ctx.DataSourceInstanceSettings)
        check(ctx.DataSourceInstanceSettings->Type == msg.pluginid());
      if (ctx.UserAgent) check(ctx.UserAgent->String() == msg.useragent());
      break;
    }
  }
  return 0;
}
