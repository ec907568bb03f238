// Records of the stream calls and the sender a RunStream handler writes packets through. The SQL
// engine implements no stream operations; the records reach the wire all the same. Plain data;
// a StreamSender is used by the one handler call it was made for.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "backend/plugin_context.h"
#include "core/error.h"
#include "data/frame.h"
#include "data/frame_json.h"

namespace orbiq::backend {

// Wire enum values of the subscribe and publish results.
enum SubscribeStreamStatus : int32_t {
  SubscribeStreamStatusOK = 0,
  SubscribeStreamStatusNotFound = 1,
  SubscribeStreamStatusPermissionDenied = 2,
};
enum PublishStreamStatus : int32_t {
  PublishStreamStatusOK = 0,
  PublishStreamStatusNotFound = 1,
  PublishStreamStatusPermissionDenied = 2,
};

class InitialData {
 public:
  InitialData() = default;
  explicit InitialData(std::string data) : data_(std::move(data)) {}
  const std::string& Data() const { return data_; }

 private:
  std::string data_;
};

struct SubscribeStreamRequest {
  backend::PluginContext PluginContext;
  std::string Path;
  std::string Data;  // raw JSON
};

struct SubscribeStreamResponse {
  SubscribeStreamStatus Status = SubscribeStreamStatusOK;
  std::shared_ptr<backend::InitialData> InitialData;  // optional
};

struct PublishStreamRequest {
  backend::PluginContext PluginContext;
  std::string Path;
  std::string Data;  // raw JSON
};

struct PublishStreamResponse {
  PublishStreamStatus Status = PublishStreamStatusOK;
  std::string Data;  // raw JSON
};

struct RunStreamRequest {
  backend::PluginContext PluginContext;
  std::string Path;
  std::string Data;  // raw JSON
};

struct StreamPacket {
  std::string Data;  // raw JSON
};

class StreamPacketSender {
 public:
  virtual ~StreamPacketSender() = default;
  virtual core::Error Send(const StreamPacket& packet) = 0;
};

class StreamSender {
 public:
  // `packetSender` must outlive the sender.
  explicit StreamSender(StreamPacketSender& packetSender) : packetSender_(&packetSender) {}

  // The frame's JSON document for `include` as one packet; an encoding error is returned and
  // nothing is sent.
  core::Error SendFrame(const data::Frame& frame, data::FrameInclude include);
  // "invalid JSON data" unless `json` is one valid JSON document; else one packet, unchanged.
  core::Error SendJSON(std::string_view json);
  // One packet, no check.
  core::Error SendBytes(std::string_view bytes);

 private:
  StreamPacketSender* packetSender_;
};

}  // namespace orbiq::backend
