/*
 * Pins the exact text of the handshake and address lines, the ten-second interval, and the form in
 * which a listen address is handed to gRPC.
 */
#include "backend/standalone/dummy_locator.h"

#include <gtest/gtest.h>

#include "backend/standalone/tcp_address.h"

namespace orbiq::backend::standalone {
namespace {

namespace fs = std::filesystem;

TEST(DummyLocator, Lines) {
  EXPECT_EQ(LocatorHandshakeLine(":4321"), "1|2|tcp|:4321|grpc\n");
  // The 999999999 nanoseconds are cut off, not rounded up: the second stays 09.
  EXPECT_EQ(UsingAddressLine(core::Time::FromUTC(2024, 3, 1, 14, 5, 9, 999999999), ":4321"),
            "[2024-03-01 14:05:09] using address: :4321\n");
  EXPECT_EQ(kLocatorInterval, std::chrono::seconds(10));
}

TEST(TCPAddress, ListenAddressForLibgrpc) {
  // An empty host becomes localhost; a host that is given stays, brackets included.
  EXPECT_EQ(*GRPCListenAddress(":4321"), "localhost:4321");
  EXPECT_EQ(*GRPCListenAddress("0.0.0.0:4321"), "0.0.0.0:4321");
  EXPECT_EQ(*GRPCListenAddress("[::1]:4321"), "[::1]:4321");
  EXPECT_EQ(GRPCListenAddress("4321").error().message(), "address 4321: missing port in address");
}

}  // namespace
}  // namespace orbiq::backend::standalone
