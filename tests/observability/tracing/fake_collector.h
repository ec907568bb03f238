// An in-process OTLP trace collector for tests, on a Unix-domain socket of its own. It keeps
// every request and can be told to fail the next calls with a status.
#pragma once

#include <grpcpp/grpcpp.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/mutex.h"
#include "opentelemetry/proto/collector/trace/v1/trace_service.grpc.pb.h"

namespace orbiq::observability::tracing {

// gRPC calls Export on its own threads while the test calls the other methods, so everything they
// share is guarded by mu_.
class FakeCollector : public opentelemetry::proto::collector::trace::v1::TraceService::Service {
 public:
  using Request = opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest;
  using Response = opentelemetry::proto::collector::trace::v1::ExportTraceServiceResponse;

  FakeCollector() {
    // mkdtemp overwrites the X's in place, hence the writable dir.data(). The unique directory
    // keeps tests that run side by side from sharing a socket path.
    std::string dir = (std::filesystem::temp_directory_path() / "orbiq-collector-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    dir_ = dir;
    address_ = "unix:" + dir + "/otlp.sock";
    grpc::ServerBuilder builder;
    builder.AddListeningPort(address_, grpc::InsecureServerCredentials());
    builder.RegisterService(this);
    server_ = builder.BuildAndStart();
  }
  ~FakeCollector() override {
    // A deadline of now cancels calls still running instead of waiting for them. The server has to
    // stop before the directory goes and before the members that Export uses are destroyed.
    server_->Shutdown(std::chrono::system_clock::now());
    std::filesystem::remove_all(dir_);
  }

  const std::string& address() const { return address_; }

  // The next calls answer with these statuses, in order.
  void FailNext(std::vector<grpc::Status> statuses) {
    core::MutexLock lock(mu_);
    // Replaces any statuses not yet used, rather than adding to them.
    failures_.assign(statuses.begin(), statuses.end());
  }
  // Applies to one request, the next that gets past the queued failures, and `spans` must be above
  // zero to have an effect.
  void RejectNext(int64_t spans, std::string message) {
    core::MutexLock lock(mu_);
    rejected_ = spans;
    rejectMessage_ = std::move(message);
  }

  grpc::Status Export(grpc::ServerContext*, const Request* request, Response* response) override {
    core::MutexLock lock(mu_);
    // Counts failed calls too, so a test can see retries.
    ++calls_;
    if (!failures_.empty()) {
      grpc::Status status = failures_.front();
      failures_.pop_front();
      return status;
    }
    // Reached only without a queued failure, so requests_ holds no refused calls. A partly
    // rejected request is kept whole, and all its spans count in WaitForSpans.
    requests_.push_back(*request);
    if (rejected_ > 0) {
      response->mutable_partial_success()->set_rejected_spans(rejected_);
      response->mutable_partial_success()->set_error_message(rejectMessage_);
      // Cleared so that later requests succeed in full again.
      rejected_ = 0;
    }
    cv_.notify_all();
    return grpc::Status::OK;
  }

  // Waits (bounded) until `count` spans have arrived; all requests so far.
  std::vector<Request> WaitForSpans(size_t count) {
    core::UniqueLock lock(mu_);
    // After ten seconds it returns whatever has arrived, so the caller must check the result.
    cv_.wait_for(lock, std::chrono::seconds(10),
                 [&]() ORBIQ_REQUIRES(mu_) { return spanCount() >= count; });
    return requests_;
  }
  int calls() {
    core::MutexLock lock(mu_);
    return calls_;
  }

 private:
  // Spans are nested under resource and scope, so a single request can carry many. The caller must
  // hold mu_.
  size_t spanCount() const ORBIQ_REQUIRES(mu_) {
    size_t n = 0;
    for (const Request& r : requests_) {
      for (const auto& rs : r.resource_spans()) {
        for (const auto& ss : rs.scope_spans()) n += ss.spans_size();
      }
    }
    return n;
  }

  std::string dir_, address_;
  std::unique_ptr<grpc::Server> server_;
  core::Mutex mu_;
  core::CondVar cv_;
  std::vector<Request> requests_ ORBIQ_GUARDED_BY(mu_);
  std::deque<grpc::Status> failures_ ORBIQ_GUARDED_BY(mu_);
  int64_t rejected_ ORBIQ_GUARDED_BY(mu_) = 0;
  std::string rejectMessage_ ORBIQ_GUARDED_BY(mu_);
  int calls_ ORBIQ_GUARDED_BY(mu_) = 0;
};

}  // namespace orbiq::observability::tracing
