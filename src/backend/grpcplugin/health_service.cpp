/*
 * Keeps a map from service name to serving status and answers the health protocol's two methods
 * from it. Setting a status, checking one and watching one share a single mutex; each set also
 * advances a counter and wakes the watchers, which compare the counter to learn that they must
 * look again. The public class only forwards to the gRPC service it owns.
 */
#include "backend/grpcplugin/health_service.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "backend/grpcplugin/call_bridge.h"
#include "backend/grpcplugin/call_cancel_watch.h"
#include "backend/grpcplugin/internal/raw_service.h"
#include "core/mutex.h"
#include "grpc/health/v1/health.pb.h"

namespace orbiq::backend::grpcplugin {

namespace health = grpc::health::v1;
using Status = health::HealthCheckResponse::ServingStatus;

class HealthService::HealthGRPCService final : public RawService {
 public:
  HealthGRPCService() {
    AddUnaryMethod("/grpc.health.v1.Health/Check", [this](grpc::ServerContext* ctx,
                                                          const grpc::ByteBuffer* request,
                                                          grpc::ByteBuffer* response) {
      return RunUnaryMessage<health::HealthCheckRequest, health::HealthCheckResponse>(
          ctx, watch_, request, response,
          [this](const Call&, const health::HealthCheckRequest& req,
                 health::HealthCheckResponse* resp) { return check(req, resp); });
    });
    AddServerStreamMethod(
        "/grpc.health.v1.Health/Watch",
        [this](grpc::ServerContext* ctx, const grpc::ByteBuffer* request,
               grpc::ServerWriter<grpc::ByteBuffer>* writer) {
          return RunServerStreamMessage<health::HealthCheckRequest, health::HealthCheckResponse>(
              ctx, watch_, request, writer,
              [this](const Call& call, const health::HealthCheckRequest& req,
                     ReplyStream<health::HealthCheckResponse>& stream) {
                return watch(call, req, stream);
              });
        });
  }

  // Advances the counter even when the status stays the same; watchers then wake, find nothing new
  // to send and wait again.
  void Set(const std::string& service, Status status) {
    core::MutexLock lock(mu_);
    statuses_[service] = status;
    ++changes_;
    changed_.notify_all();
  }

 private:
  grpc::Status check(const health::HealthCheckRequest& req, health::HealthCheckResponse* resp) {
    core::MutexLock lock(mu_);
    auto it = statuses_.find(req.service());
    if (it == statuses_.end()) return grpc::Status(grpc::StatusCode::NOT_FOUND, "unknown service");
    resp->set_status(it->second);
    return grpc::Status::OK;
  }

  // Holds the calling thread until the call ends, sleeping between changes. Statuses are not
  // queued: if two sets land during one send, only the later one is seen.
  grpc::Status watch(const Call& call, const health::HealthCheckRequest& req,
                     ReplyStream<health::HealthCheckResponse>& stream) {
    // The cancel wakes the wait below.
    const std::function<bool()> stopWaking = core::AfterFunc(call.ctx, [this] {
      // Notifying under the mutex keeps a cancel from slipping in between the wait's check of
      // Done() and its sleep, where the wake-up would be lost.
      core::MutexLock lock(mu_);
      changed_.notify_all();
    });
    // Empty until the first send, so the current status goes out even if it never changes.
    std::optional<Status> sent;
    core::UniqueLock lock(mu_);
    while (!call.ctx.Done()) {
      // Read before the mutex is released for sending: if it is 4 here and a set during Send makes
      // it 5, the loop looks again instead of sleeping.
      const uint64_t seen = changes_;
      auto it = statuses_.find(req.service());
      const Status status =
          it == statuses_.end() ? health::HealthCheckResponse::SERVICE_UNKNOWN : it->second;
      if (!sent || *sent != status) {
        // Send may block on a slow client; holding the mutex meanwhile would stall every Set and
        // Check.
        lock.unlock();
        health::HealthCheckResponse resp;
        resp.set_status(status);
        const core::Error err = stream.Send(resp);
        lock.lock();
        if (err) break;  // the call is over
        sent = status;
        if (changes_ != seen) continue;
      }
      changed_.wait(lock,
                    [&]() ORBIQ_REQUIRES(mu_) { return changes_ != seen || call.ctx.Done(); });
    }
    // The cancel callback locks the same mutex, so it is released before the callback is
    // withdrawn.
    lock.unlock();
    stopWaking();
    return grpc::Status::OK;
  }

  core::Mutex mu_;
  core::CondVar changed_;
  // Entries are never removed, so a name once set stays known.
  std::map<std::string, Status> statuses_ ORBIQ_GUARDED_BY(mu_);
  uint64_t changes_ ORBIQ_GUARDED_BY(mu_) = 0;
  CallCancelWatch watch_;
};

HealthService::HealthService() : service_(std::make_unique<HealthGRPCService>()) {}
HealthService::~HealthService() = default;

void HealthService::SetServingStatus(const std::string& service, bool serving) {
  service_->Set(service, serving ? health::HealthCheckResponse::SERVING
                                 : health::HealthCheckResponse::NOT_SERVING);
}

// The pointer stays owned by this object; callers must not delete it.
grpc::Service* HealthService::Service() { return service_.get(); }

}  // namespace orbiq::backend::grpcplugin
