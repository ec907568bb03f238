/*
 * Drives one broker through its life: connection infos are received and looked up by service ID,
 * others are queued and taken by a sender, and closing ends both directions. The steps share the
 * one broker, so their order matters.
 */
#include "backend/grpcplugin/broker.h"

#include <gtest/gtest.h>

#include <thread>

namespace orbiq::backend::grpcplugin {
namespace {

plugin::ConnInfo info(uint32_t id, std::string address) {
  plugin::ConnInfo i;
  i.set_service_id(id);
  i.set_network("unix");
  i.set_address(std::move(address));
  return i;
}

TEST(BrokerConcurrencyTest, QueuesUntilClosedThenRefusesEverything) {
  Broker broker;
  ASSERT_FALSE(broker.Receive(info(1, "/a")));
  ASSERT_FALSE(broker.Receive(info(1, "/b")));
  // Both infos were for service 1; the later one wins.
  EXPECT_EQ(broker.Received(1)->address(), "/b");
  EXPECT_FALSE(broker.Received(2));

  ASSERT_FALSE(broker.Send(info(3, "/c")));
  auto next = broker.NextToSend(core::Context::Background());
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next->address(), "/c");

  auto [ctx, cancel] = core::WithCancel(core::Context::Background());
  cancel();
  // The queue is empty and the context already cancelled, so the call returns instead of blocking.
  EXPECT_EQ(broker.NextToSend(ctx).error(), core::ErrorCanceled);

  // A waiting sender wakes when the broker closes.
  std::thread waiter([&] {
    EXPECT_EQ(broker.NextToSend(core::Context::Background()).error(), ErrorBrokerClosed());
  });
  // Gives the waiter time to block. If it is late, it finds the broker closed and gets the same
  // error.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  broker.Close();
  waiter.join();
  EXPECT_EQ(broker.Send(info(4, "/d")), ErrorBrokerClosed());
  EXPECT_EQ(broker.Receive(info(4, "/d")), ErrorBrokerClosed());
  EXPECT_EQ(ErrorBrokerClosed().message(), "broker closed");
}

}  // namespace
}  // namespace orbiq::backend::grpcplugin
