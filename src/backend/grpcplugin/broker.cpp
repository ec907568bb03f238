#include "backend/grpcplugin/broker.h"

#include <thread>
#include <utility>

#include "core/mutex.h"
#include "pluginv2/grpc_broker.grpc.pb.h"

namespace orbiq::backend::grpcplugin {

const core::Error& ErrorBrokerClosed() {
  static const core::Error err = core::NewError("broker closed");
  return err;
}

// One StartStream call: the handler thread hands what arrives to the broker while a sender
// thread writes what the broker queues. Either side ending ends the call.
class Broker::BrokerService final : public plugin::GRPCBroker::Service {
 public:
  explicit BrokerService(Broker& broker) : broker_(broker) {}

  grpc::Status StartStream(
      grpc::ServerContext* ctx,
      grpc::ServerReaderWriter<plugin::ConnInfo, plugin::ConnInfo>* stream) override {
    auto [streamCtx, stopSender] = core::WithCancel(core::Context::Background());
    std::thread sender([&, streamCtx = streamCtx] {
      for (;;) {
        auto next = broker_.NextToSend(streamCtx);
        if (!next.ok() || !stream->Write(*next)) break;
      }
      // A closed broker or a failed write ends the reading side too.
      if (!streamCtx.Done()) ctx->TryCancel();
    });
    plugin::ConnInfo info;
    while (stream->Read(&info)) {
      if (broker_.Receive(info)) break;
    }
    stopSender();
    sender.join();
    return grpc::Status::OK;
  }

 private:
  Broker& broker_;
};

Broker::Broker() : service_(std::make_unique<BrokerService>(*this)) {}
Broker::~Broker() = default;

core::Error Broker::Send(plugin::ConnInfo info) {
  core::MutexLock lock(mu_);
  if (closed_) return ErrorBrokerClosed();
  outgoing_.push_back(std::move(info));
  changed_.notify_all();
  return {};
}

core::Error Broker::Receive(plugin::ConnInfo info) {
  core::MutexLock lock(mu_);
  if (closed_) return ErrorBrokerClosed();
  const uint32_t id = info.service_id();
  received_[id] = std::move(info);
  return {};
}

core::Result<plugin::ConnInfo> Broker::NextToSend(const core::Context& ctx) {
  // The callback may run after this call returned; it only touches the broker.
  auto unregister = core::AfterFunc(ctx, [this] {
    core::MutexLock lock(mu_);
    changed_.notify_all();
  });
  core::Result<plugin::ConnInfo> out = ErrorBrokerClosed();
  {
    core::UniqueLock lock(mu_);
    changed_.wait(
        lock, [&]() ORBIQ_REQUIRES(mu_) { return closed_ || ctx.Done() || !outgoing_.empty(); });
    if (closed_) {
      out = ErrorBrokerClosed();
    } else if (ctx.Done()) {
      out = ctx.Err();
    } else {
      out = std::move(outgoing_.front());
      outgoing_.pop_front();
    }
  }
  unregister();
  return out;
}

std::optional<plugin::ConnInfo> Broker::Received(uint32_t serviceID) {
  core::MutexLock lock(mu_);
  auto it = received_.find(serviceID);
  if (it == received_.end()) return std::nullopt;
  return it->second;
}

void Broker::Close() {
  core::MutexLock lock(mu_);
  closed_ = true;
  changed_.notify_all();
}

grpc::Service* Broker::Service() { return service_.get(); }

}  // namespace orbiq::backend::grpcplugin
