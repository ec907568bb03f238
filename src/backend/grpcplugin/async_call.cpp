/*
 * Carries one gRPC call from arming to deletion, driven by events on the call's own completion
 * queue. When a request arrives, the object arms a successor, prepares itself and, if admission
 * control is set, enters it to run, wait or be refused. A thread that finishes an admitted call
 * goes on with the waiting call that admission hands it. Calls that were started end in
 * drainAndFree, which deletes the object once both the finish and the done event were seen. The
 * event flags are guarded by mu_, as a cancel watch may collect events while the call is being
 * served.
 */
#include "backend/grpcplugin/internal/async_call.h"

#include <optional>
#include <utility>
#include <vector>

#include "backend/grpcplugin/call_cancel_watch.h"
#include "backend/grpcplugin/memory_return.h"

namespace orbiq::backend::grpcplugin {

// Joins tenant and data source id, so tenant "7" with data source 42 gives "7#42"; without data
// source settings the key is empty.
std::string AdmissionKey(const grpc::ServerContextBase& server,
                         const pluginv2::PluginContext& pluginContext) {
  if (!pluginContext.has_datasourceinstancesettings()) return "";
  std::string key = TenantIDFromMetadata(server);
  key += '#';
  key += std::to_string(pluginContext.datasourceinstancesettings().id());
  return key;
}

// The predicate accepts every call, so the whole waiting line is withdrawn and ended.
void EndWaitingCalls(CallAdmission& admission) {
  AsyncCall::endWaiting(admission, [](AsyncCall&) { return true; });
}

// gRPC requires a completion queue to be shut down and drained before it is destroyed.
AsyncCall::~AsyncCall() {
  callQueue_.Shutdown();
  void* tag = nullptr;
  bool ok = false;
  while (callQueue_.Next(&tag, &ok)) {
  }
}

void AsyncCall::Arm() {
  // gRPC wants the done notification registered before the call starts. The tags are cast to the
  // base class because events turn the void pointer straight back into a CompletionTag.
  server_.AsyncNotifyWhenDone(static_cast<CompletionTag*>(&doneTag_));
  request(&callQueue_, static_cast<CompletionTag*>(&requestTag_));
}

void AsyncCall::requested(bool ok) {
  if (!ok) {
    delete this;  // the server is shutting down: no call came, so no event will
    return;
  }
  // Comes before the work, since every path below may end by deleting this object.
  armNext();
  if (place_.metrics) {
    place_.metrics->Started();
    started_ = std::chrono::steady_clock::now();
  }
  std::string key;
  if (grpc::Status status = prepare(&key); !status.ok()) {
    endAndFree(status);
    return;
  }
  if (place_.admission == nullptr) {
    runAndFree();
    return;
  }
  key_ = std::move(key);
  // After a Wait outcome another thread may already be running or freeing this call, so only the
  // local outcome is read from then on. A refusal is retried once, if ending abandoned waiters
  // made room.
  CallAdmission::Outcome outcome = place_.admission->Enter(key_, *this);
  if (outcome == CallAdmission::Outcome::Refused && endGoneWaiting()) {
    outcome = place_.admission->Enter(key_, *this);
  }
  switch (outcome) {
    case CallAdmission::Outcome::Run:
      runAdmitted(this);
      return;
    case CallAdmission::Outcome::Refused:
      endAndFree(grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                              "too many calls are waiting for the plugin; try again later"));
      return;
    case CallAdmission::Outcome::Wait:
      return;  // the queue owns the call now
  }
}

void AsyncCall::done(bool) {
  // With a done notification registered, IsCancelled may be asked only after that event has
  // arrived.
  const bool cancelled = server_.IsCancelled();
  core::MutexLock lock(mu_);
  doneSeen_ = true;
  cancelled_ = cancelled;
}

void AsyncCall::finished(bool) {
  core::MutexLock lock(mu_);
  finishSeen_ = true;
}

void AsyncCall::takeEvent(std::chrono::milliseconds step) {
  void* tag = nullptr;
  bool ok = false;
  if (callQueue_.AsyncNext(&tag, &ok, std::chrono::system_clock::now() + step) ==
      grpc::CompletionQueue::GOT_EVENT) {
    static_cast<CompletionTag*>(tag)->Complete(ok);
  }
}

// A loop rather than recursion, so a long line of waiters does not deepen the stack. Only calls
// that waited are checked for having ended meanwhile. Leave follows in both cases, as an ended
// call holds its place too.
void AsyncCall::runAdmitted(AsyncCall* call) {
  for (bool waited = false; call != nullptr; waited = true) {
    CallAdmission& admission = *call->place_.admission;
    const std::string key = call->key_;  // the call is gone once run
    call->place_.serving.Threads().WillBlock();
    if (waited && call->gone()) {
      call->endAndFree(call->goneStatus());
    } else {
      call->runAndFree();
    }
    call = static_cast<AsyncCall*>(admission.Leave(key));
  }
}

void AsyncCall::runAndFree() {
  auto [ctx, cancel] = NewCallContext(server_);
  {
    // Calls that may block are watched for a cancel; the others end before one could matter.
    std::optional<CallCancelWatch::Watched> watched;
    // The inner block ends the watch before drainAndFree deletes the object that its callback
    // uses.
    if (place_.admission != nullptr) {
      watched.emplace(
          place_.serving.Watch(), [this] { return lookForCancel(); }, server_.deadline(), cancel);
    }
    serve(Call{ctx, server_});
  }
  cancel();  // ends the context's deadline timer
  drainAndFree();
}

void AsyncCall::endAndFree(const grpc::Status& status) {
  finishWithError(status);
  drainAndFree();
}

// The two events may come in either order. The lock is dropped before Next, because the event
// handlers take it themselves.
void AsyncCall::drainAndFree() {
  for (;;) {
    {
      core::MutexLock lock(mu_);
      if (finishSeen_ && doneSeen_) break;
    }
    void* tag = nullptr;
    bool ok = false;
    if (!callQueue_.Next(&tag, &ok)) break;
    static_cast<CompletionTag*>(tag)->Complete(ok);
  }
  // Read before the delete, as the member is gone afterwards; memory is returned only once the
  // call has freed its own.
  const bool large = answerBytes_ >= kLargeAnswerBytes;
  delete this;
  if (large) ReturnFreedMemory();
}

// Using the current time as deadline makes this a poll: it handles the events that are ready and
// does not wait for more.
bool AsyncCall::lookForCancel() {
  void* tag = nullptr;
  bool ok = false;
  while (callQueue_.AsyncNext(&tag, &ok, std::chrono::system_clock::now()) ==
         grpc::CompletionQueue::GOT_EVENT) {
    static_cast<CompletionTag*>(tag)->Complete(ok);
  }
  core::MutexLock lock(mu_);
  return cancelled_;
}

bool AsyncCall::gone() {
  return lookForCancel() || server_.deadline() <= std::chrono::system_clock::now();
}

grpc::Status AsyncCall::goneStatus() const {
  // Checked first, so a call that was cancelled and also ran past its deadline reports
  // DEADLINE_EXCEEDED.
  if (server_.deadline() <= std::chrono::system_clock::now()) {
    return grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED,
                        "the call's deadline passed while it waited to be served");
  }
  return grpc::Status(grpc::StatusCode::CANCELLED, "the call ended while it waited to be served");
}

bool AsyncCall::endGoneWaiting() {
  // Each look asks every waiting call's queue under the admission's lock: a storm of refused
  // calls looks once per cancel-watch interval, within which a cancel is noticed anyway.
  if (!place_.admission->SweepDue(std::chrono::steady_clock::now(),
                                  CallCancelWatch::kPollInterval)) {
    return false;
  }
  return endWaiting(*place_.admission, [](AsyncCall& call) { return call.gone(); });
}

bool AsyncCall::endWaiting(CallAdmission& admission,
                           const std::function<bool(AsyncCall&)>& leaves) {
  // Withdrawing first takes the calls out of the line, so no other thread is handed them; they are
  // ended afterwards because that can block and deletes them.
  const std::vector<CallAdmission::Waiter*> left = admission.WithdrawIf(
      [&](CallAdmission::Waiter& waiter) { return leaves(static_cast<AsyncCall&>(waiter)); });
  for (CallAdmission::Waiter* waiter : left) {
    auto* call = static_cast<AsyncCall*>(waiter);
    call->endAndFree(call->goneStatus());
  }
  return !left.empty();
}

}  // namespace orbiq::backend::grpcplugin
