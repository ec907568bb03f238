// Handlers may hand their sender to several threads; the reply stream beneath takes one writer at
// a time, so the adapters' senders must serialise the sends.
#include <grpcpp/server_context.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/adapters/resource_adapter.h"
#include "backend/adapters/stream_adapter.h"
#include "fake_reply_stream.h"

namespace orbiq::backend::adapters {
namespace {

// Four threads with 25 sends each make the 100 messages the tests expect in the stream.
constexpr int kThreads = 4;
constexpr int kSendsPerThread = 25;

// Runs `send` kThreads times in parallel, kSendsPerThread times each; the first error wins.
template <class Send>
core::Error sendFromThreads(Send send) {
  // One slot per thread, sized before the threads start: each thread writes only its own element,
  // so no lock is needed and the vector never reallocates under them.
  std::vector<core::Error> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it; the references stay valid since
    // the threads are joined before the function returns.
    threads.emplace_back([&, t] {
      // A thread stops at its first error, so a later success cannot overwrite it.
      for (int i = 0; i < kSendsPerThread && !errors[t]; ++i) errors[t] = send();
    });
  }
  for (auto& thread : threads) thread.join();
  // Goes by thread number, not by time: if threads 1 and 3 failed, the error of thread 1 is
  // returned.
  for (const core::Error& err : errors) {
    if (err) return err;
  }
  return {};
}

class ParallelSender final : public CallResourceHandler, public StreamHandler {
 public:
  core::Error CallResource(const core::Context&, const CallResourceRequest&,
                           CallResourceResponseSender& sender) override {
    return sendFromThreads([&] { return sender.Send({.Status = 200, .Body = "x"}); });
  }
  core::Error RunStream(const core::Context&, const RunStreamRequest&,
                        StreamSender& sender) override {
    return sendFromThreads([&] { return sender.SendBytes("x"); });
  }
  core::Result<PublishStreamResponse> PublishStream(const core::Context&,
                                                    const PublishStreamRequest&) override {
    return PublishStreamResponse{};
  }
  core::Result<SubscribeStreamResponse> SubscribeStream(const core::Context&,
                                                        const SubscribeStreamRequest&) override {
    return SubscribeStreamResponse{};
  }
};

class SendersConcurrency : public ::testing::Test {
 protected:
  grpc::ServerContext server_;
  grpcplugin::Call call_{core::Context::Background(), server_};
  std::shared_ptr<ParallelSender> handler_ = std::make_shared<ParallelSender>();
};

// The fake stream counts writers before it takes its own lock, so unserialised sends show as an
// overlap instead of being hidden by that lock.
TEST_F(SendersConcurrency, ResourceSendsFromManyThreadsNeverOverlap) {
  ResourceSDKAdapter adapter(handler_);
  testing::FakeReplyStream<pluginv2::CallResourceResponse> stream;
  ASSERT_TRUE(adapter.CallResource(call_, {}, stream).ok());
  EXPECT_FALSE(stream.Overlapped());
  // Checked as well because a sender that dropped messages would also avoid overlaps.
  EXPECT_EQ(stream.Sent().size(), static_cast<size_t>(kThreads * kSendsPerThread));
}

// Puts the same load on StreamSender, a separate interface from the resource sender.
TEST_F(SendersConcurrency, RunStreamSendsFromManyThreadsNeverOverlap) {
  StreamSDKAdapter adapter(handler_);
  testing::FakeReplyStream<pluginv2::StreamPacket> stream;
  ASSERT_TRUE(adapter.RunStream(call_, {}, stream).ok());
  EXPECT_FALSE(stream.Overlapped());
  EXPECT_EQ(stream.Sent().size(), static_cast<size_t>(kThreads * kSendsPerThread));
}

}  // namespace
}  // namespace orbiq::backend::adapters
