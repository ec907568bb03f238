#include "backend/grpcplugin/call_admission.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace orbiq::backend::grpcplugin {
namespace {

struct Named : CallAdmission::Waiter {
  explicit Named(std::string n) : name(std::move(n)) {}
  std::string name;
};

std::string nameOf(CallAdmission::Waiter* waiter) {
  return waiter == nullptr ? "-" : static_cast<Named*>(waiter)->name;
}

// Calls of keys a, b and c against 3 places in all, 2 per key and 3 waiting: what each call is
// told, and which waiting call each end hands its place to.
TEST(CallAdmissionTest, PlacesGoInTurnsAcrossKeysAndInOrderWithinOne) {
  CallAdmission admission({.MaxRunning = 3, .MaxRunningPerKey = 2, .MaxWaiting = 3});
  std::map<std::string, std::unique_ptr<Named>> calls;
  auto enter = [&](const std::string& name) {
    auto& call = calls[name] = std::make_unique<Named>(name);
    return admission.Enter(name.substr(0, 1), *call);
  };
  using O = CallAdmission::Outcome;
  const std::vector<std::pair<std::string, O>> arrivals = {
      {"a1", O::Run},  {"a2", O::Run},     {"a3", O::Wait},  // a at its own limit
      {"b1", O::Run},  {"b2", O::Wait},                      // all three places taken
      {"a4", O::Wait}, {"c1", O::Refused},                   // three waiting
  };
  for (const auto& [name, outcome] : arrivals) EXPECT_EQ(enter(name), outcome) << name;
  EXPECT_EQ(admission.Running(), 3);
  EXPECT_EQ(admission.Waiting(), 3);

  // a waited first, then b: a's next call, then b's, then a's again.
  EXPECT_EQ(nameOf(admission.Leave("a")), "a3");
  EXPECT_EQ(nameOf(admission.Leave("a")), "b2");
  EXPECT_EQ(nameOf(admission.Leave("b")), "a4");
  EXPECT_EQ(nameOf(admission.Leave("a")), "-");
  EXPECT_EQ(admission.Running(), 2);  // b2 and a4
  EXPECT_EQ(admission.Waiting(), 0);

  // A key at its own limit keeps its turn while another key's call takes the free place.
  EXPECT_EQ(enter("a5"), O::Run);
  EXPECT_EQ(enter("a6"), O::Wait);
  EXPECT_EQ(enter("c2"), O::Wait);
  EXPECT_EQ(nameOf(admission.Leave("b")), "c2");
  EXPECT_EQ(nameOf(admission.Leave("a")), "a6");
}

TEST(CallAdmissionTest, ACallLeavesTheQueueOnceWhicheverSideTakesItOut) {
  CallAdmission admission({.MaxRunning = 1, .MaxRunningPerKey = 1, .MaxWaiting = 4});
  Named running("r"), first("w1"), second("w2"), third("w3");
  ASSERT_EQ(admission.Enter("k", running), CallAdmission::Outcome::Run);
  ASSERT_EQ(admission.Enter("k", first), CallAdmission::Outcome::Wait);
  ASSERT_EQ(admission.Enter("j", second), CallAdmission::Outcome::Wait);
  ASSERT_EQ(admission.Enter("k", third), CallAdmission::Outcome::Wait);

  EXPECT_TRUE(admission.Withdraw(first));
  EXPECT_FALSE(admission.Withdraw(first));
  // k's turn came first; its next call is the third now. Handed out, it is no longer queued.
  EXPECT_EQ(nameOf(admission.Leave("k")), "w3");
  EXPECT_FALSE(admission.Withdraw(third));
  std::vector<CallAdmission::Waiter*> left =
      admission.WithdrawIf([](CallAdmission::Waiter& w) { return nameOf(&w) == "w2"; });
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(nameOf(left[0]), "w2");
  EXPECT_EQ(admission.Waiting(), 0);
  EXPECT_EQ(nameOf(admission.Leave("k")), "-");
  EXPECT_EQ(admission.Running(), 0);
}

// Threads enter and leave calls of a few keys at random, each waiting call run by the thread
// whose end handed it its place: the limits hold at every moment and every call runs once.
// The first look is due; later ones once the interval has passed since the last due one.
TEST(CallAdmissionTest, ASweepIsDueOncePerInterval) {
  using namespace std::chrono_literals;
  CallAdmission admission({.MaxRunning = 1, .MaxRunningPerKey = 1, .MaxWaiting = 1});
  const std::chrono::steady_clock::time_point t0{};
  const std::vector<std::pair<std::chrono::milliseconds, bool>> looks = {
      {0ms, true}, {0ms, false}, {49ms, false}, {50ms, true}, {60ms, false}, {200ms, true},
  };
  for (const auto& [at, due] : looks) {
    EXPECT_EQ(admission.SweepDue(t0 + at, 50ms), due) << at.count();
  }
}

TEST(CallAdmissionConcurrencyTest, LimitsHoldAndEveryCallRunsOnce) {
  constexpr int kMaxRunning = 4, kPerKey = 2, kThreads = 8, kCallsPerThread = 400;
  CallAdmission admission(
      {.MaxRunning = kMaxRunning, .MaxRunningPerKey = kPerKey, .MaxWaiting = 1 << 20});
  struct Call : CallAdmission::Waiter {
    std::string key;
    std::atomic<int> runs{0};
  };
  std::vector<std::unique_ptr<Call>> calls(kThreads * kCallsPerThread);
  for (auto& call : calls) call = std::make_unique<Call>();
  std::mutex mu;
  std::map<std::string, int> runningPerKey;
  int runningAll = 0;
  std::atomic<bool> broken{false};

  auto runAndLeave = [&](Call* call) {
    while (call != nullptr) {
      {
        std::lock_guard lock(mu);
        if (++runningPerKey[call->key] > kPerKey || ++runningAll > kMaxRunning) broken = true;
      }
      ++call->runs;
      std::this_thread::yield();
      {
        std::lock_guard lock(mu);
        --runningPerKey[call->key];
        --runningAll;
      }
      call = static_cast<Call*>(admission.Leave(call->key));
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(t);
      for (int i = 0; i < kCallsPerThread; ++i) {
        Call* call = calls[t * kCallsPerThread + i].get();
        call->key = std::string(1, static_cast<char>('a' + random() % 3));
        if (admission.Enter(call->key, *call) == CallAdmission::Outcome::Run) runAndLeave(call);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(broken);
  EXPECT_EQ(admission.Running(), 0);
  EXPECT_EQ(admission.Waiting(), 0);
  for (const auto& call : calls) ASSERT_EQ(call->runs.load(), 1);
}

}  // namespace
}  // namespace orbiq::backend::grpcplugin
