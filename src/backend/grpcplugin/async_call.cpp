#include "backend/grpcplugin/internal/async_call.h"

#include <utility>

namespace orbiq::backend::grpcplugin {

std::string AdmissionKey(const grpc::ServerContextBase& server,
                         const pluginv2::PluginContext& pluginContext) {
  if (!pluginContext.has_datasourceinstancesettings()) return "";
  std::string key;
  const auto& metadata = server.client_metadata();
  if (auto tenant = metadata.lower_bound("tenantid");
      tenant != metadata.end() && tenant->first == "tenantid") {
    key.assign(tenant->second.data(), tenant->second.size());
  }
  key += '#';
  key += std::to_string(pluginContext.datasourceinstancesettings().id());
  return key;
}

void AsyncCall::Arm() {
  server_.AsyncNotifyWhenDone(static_cast<CompletionTag*>(&doneTag_));
  request(static_cast<CompletionTag*>(&requestTag_));
}

void AsyncCall::requested(bool ok) {
  if (!ok) {
    delete this;  // the server is shutting down: no call came, and none will end
    return;
  }
  armNext();
  if (place_.metrics) {
    place_.metrics->Started();
    started_ = std::chrono::steady_clock::now();
  }
  std::string key;
  if (grpc::Status status = prepare(&key); !status.ok()) {
    endUnserved(status);
    release();
    return;
  }
  if (place_.admission == nullptr) {
    runHere();
    return;
  }
  key_ = std::move(key);
  {
    core::MutexLock lock(mu_);
    queued_ = true;  // from here a cancel takes the call out of the queue
  }
  // A reference for the queue beside this thread's: a waiting call may be handed out, run and
  // ended by other threads before Enter returns here.
  refs_.fetch_add(1, std::memory_order_relaxed);
  switch (place_.admission->Enter(key_, *this)) {
    case CallAdmission::Outcome::Run:
      release();  // the queue's
      runHere();
      return;
    case CallAdmission::Outcome::Refused:
      release();  // the queue's
      endUnserved(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                               "too many calls are waiting for the plugin; try again later"));
      release();
      return;
    case CallAdmission::Outcome::Wait:
      break;
  }
  bool ended;
  {
    core::MutexLock lock(mu_);
    ended = ended_;
  }
  // Cancelled before it was queued: its done() found nothing to take out.
  if (ended && place_.admission->Withdraw(*this)) {
    endUnserved(unservedStatus());
    release();  // the queue's
  }
  release();
}

void AsyncCall::done(bool) {
  const bool cancelled = server_.IsCancelled();
  core::CancelFunc cancel;
  bool withdraw = false;
  {
    core::MutexLock lock(mu_);
    if (cancelled && state_ != State::Finishing) {
      ended_ = true;
      cancelCtx_ = server_.deadline() - std::chrono::system_clock::now() > kDeadlineMargin;
      if (state_ == State::Running && cancelCtx_) cancel = cancel_;
      withdraw = state_ == State::Preparing && queued_;
    }
  }
  if (cancel) cancel();
  if (withdraw && place_.admission->Withdraw(*this)) {
    endUnserved(unservedStatus());
    release();  // the queue's reference
  }
  release();
}

void AsyncCall::finished(bool) { release(); }

void AsyncCall::runHere() {
  // Each call run here carries a reference for this thread: its own, or the queue's.
  for (AsyncCall* call = this; call != nullptr;) {
    if (call->place_.admission != nullptr) call->place_.serving.Threads().WillBlock();
    AsyncCall* next = call->runOne();
    call->release();
    call = next;
  }
}

AsyncCall* AsyncCall::runOne() {
  auto [ctx, cancel] = NewCallContext(server_);
  bool cancelNow;
  {
    core::MutexLock lock(mu_);
    state_ = State::Running;
    cancel_ = cancel;
    cancelNow = cancelCtx_;
  }
  if (cancelNow) cancel();
  serve(Call{ctx, server_});
  {
    core::MutexLock lock(mu_);
    state_ = State::Finishing;
    cancel_ = nullptr;
  }
  cancel();  // ends the context's deadline timer
  return place_.admission != nullptr ? static_cast<AsyncCall*>(place_.admission->Leave(key_))
                                     : nullptr;
}

grpc::Status AsyncCall::unservedStatus() const {
  if (server_.deadline() - std::chrono::system_clock::now() <= kDeadlineMargin) {
    return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED,
                        "the call's deadline passed while it waited to be served");
  }
  return grpc::Status(grpc::StatusCode::CANCELLED,
                      "the call was cancelled while it waited to be served");
}

void AsyncCall::endUnserved(const grpc::Status& status) {
  {
    core::MutexLock lock(mu_);
    state_ = State::Finishing;
  }
  finishWithError(status);
}

void AsyncCall::release() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

}  // namespace orbiq::backend::grpcplugin
