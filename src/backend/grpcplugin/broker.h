// The connection broker behind "plugin.GRPCBroker": the host announces connection details over
// a StartStream call and the plugin could announce its own. This program never accepts or dials
// brokered connections, so the broker only queues what is sent and keeps what arrives until it
// closes. Thread-safe.
#pragma once

#include <grpcpp/impl/codegen/service_type.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/context.h"
#include "core/mutex.h"
#include "core/result.h"
#include "pluginv2/grpc_broker.pb.h"

namespace orbiq::backend::grpcplugin {

class Broker {
 public:
  Broker();
  ~Broker();  // destroy after the server

  // Queues `info` for the host; "broker closed" once closed.
  core::Error Send(plugin::ConnInfo info);
  // Keeps what the host announced, by service id; "broker closed" once closed.
  core::Error Receive(plugin::ConnInfo info);
  // The next queued announcement, waiting for one; "broker closed" once closed, the context's
  // error once `ctx` is done.
  core::Result<plugin::ConnInfo> NextToSend(const core::Context& ctx);
  // The host's latest announcement for `serviceID`, if any.
  std::optional<plugin::ConnInfo> Received(uint32_t serviceID);
  // Refuses every later call and ends the open streams.
  void Close();

  // "plugin.GRPCBroker", owned by the broker.
  grpc::Service* Service();

 private:
  class BrokerService;
  core::Mutex mu_;
  core::CondVar changed_;
  bool closed_ ORBIQ_GUARDED_BY(mu_) = false;
  std::deque<plugin::ConnInfo> outgoing_ ORBIQ_GUARDED_BY(mu_);
  std::map<uint32_t, plugin::ConnInfo> received_ ORBIQ_GUARDED_BY(mu_);
  std::unique_ptr<BrokerService> service_;
};

// The error of every call on a closed broker.
const core::Error& ErrorBrokerClosed();

}  // namespace orbiq::backend::grpcplugin
