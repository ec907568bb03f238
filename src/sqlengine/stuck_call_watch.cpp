/*
 * A driver call is timed against its context here: BeginCall numbers it and registers a callback,
 * the callback stamps when the context was done, and Wait gives the lane up once the grace period
 * has passed since that stamp. EndCall and Wait race for mu, and whichever takes it first decides
 * whether the call's result still counts. Giving a lane up raises the stuck count, and the late
 * call's EndCall lowers it again.
 */
#include "sqlengine/stuck_call_watch.h"

#include <algorithm>

#include "core/process_exit.h"

namespace orbiq::sqlengine {

const core::Error ErrorStuckCalls =
    core::NewError("too many database calls of this data source are stuck past their deadline");

core::Duration StuckCallGrace(core::Duration timeout) {
  // Clamping alone would turn a zero or negative time-out into 1 s, not the full 2 s. Of the
  // positive ones, 500 ms gives 1 s, 1.5 s stays and 30 s gives 2 s.
  if (timeout.count() <= 0) return kStuckCallGrace;
  return std::clamp(timeout, kShortestStuckCallGrace, kStuckCallGrace);
}

namespace {

class SteadyClock : public WatchClock {
 public:
  core::Clock::time_point Now() const override { return core::Clock::now(); }
  void WaitUntil(core::CondVar& cv, core::UniqueLock& lock,
                 core::Clock::time_point until) const override {
    cv.wait_until(lock, until);
  }
};

}  // namespace

const std::shared_ptr<const WatchClock>& SteadyWatchClock() {
  static const std::shared_ptr<const WatchClock> clock = std::make_shared<SteadyClock>();
  return clock;
}

StuckCalls::StuckCalls(int64_t limit) : limit_(std::max<int64_t>(limit, 1)) {}

void StuckCalls::SetLimit(int64_t limit) { limit_.store(std::max<int64_t>(limit, 1)); }

core::Error StuckCalls::CheckRoom() const {
  if (count_.load() >= limit_.load()) return ErrorStuckCalls;
  return {};
}

void StuckCalls::abandoned() {
  count_.fetch_add(1);
  core::MarkWorkLeftRunning();
}

StuckCallWatch::StuckCallWatch(Options options) : options_(std::move(options)) {}

StuckCallWatch::Lane& StuckCallWatch::AddLane() { return lanes_.emplace_back(); }

std::optional<StuckCallWatch::Call> StuckCallWatch::BeginCall(Lane& lane,
                                                              const core::Context& ctx) {
  auto abandonment = std::make_shared<sqldb::Abandonment>();
  Call call;
  call.lane = &lane;
  {
    core::MutexLock lock(mu);
    if (lane.abandoned) return std::nullopt;
    call.number = ++lane.call;
    lane.inCall = true;
    lane.doneSince.reset();
    lane.abandonment = abandonment;
  }
  // Registered without the lock: for a context that is done already it runs here at once.
  call.stopWatching =
      core::AfterFunc(ctx, [self = shared_from_this(), lane = &lane, number = call.number] {
        self->contextDone(lane, number);
      });
  call.ctx = sqldb::WithAbandonment(ctx, std::move(abandonment));
  return call;
}

bool StuckCallWatch::EndCall(Call& call) {
  if (call.stopWatching) call.stopWatching();
  Lane& lane = *call.lane;
  {
    core::MutexLock lock(mu);
    lane.inCall = false;
    lane.doneSince.reset();
    if (!lane.abandoned) return true;
  }
  options_.stuck->returned();
  return false;
}

void StuckCallWatch::contextDone(Lane* lane, uint64_t number) {
  {
    core::MutexLock lock(mu);
    // The callback may come late: if call 1's ran during call 2, stamping would start call 2's
    // grace period too early. An existing stamp is kept, so the deadline never moves back.
    if (lane->call != number || !lane->inCall || lane->doneSince) return;
    lane->doneSince = options_.clock->Now();
  }
  cv_.notify_all();
}

std::vector<StuckCallWatch::Lane*> StuckCallWatch::Wait(core::UniqueLock& lock,
                                                        const std::function<bool()>& done) {
  while (!done()) {
    const auto now = options_.clock->Now();
    std::optional<core::Clock::time_point> next;
    std::vector<Lane*> stuck;
    for (Lane& lane : lanes_) {
      if (lane.abandoned || !lane.inCall || !lane.doneSince) continue;
      const auto giveUp = *lane.doneSince + options_.grace;
      if (now < giveUp) {
        if (!next || giveUp < *next) next = giveUp;
        continue;
      }
      lane.abandoned = true;
      lane.abandonment->Raise();
      // Counted while mu is held: EndCall must take mu to see the lane abandoned, so it cannot
      // lower the count before this raises it.
      options_.stuck->abandoned();
      stuck.push_back(&lane);
    }
    if (!stuck.empty()) return stuck;
    // Sleeps until the earliest deadline. Without one, contextDone's notify is what brings the
    // loop back to compute it.
    if (next) {
      options_.clock->WaitUntil(cv_, lock, *next);
    } else {
      cv_.wait(lock);
    }
  }
  return {};
}

}  // namespace orbiq::sqlengine
