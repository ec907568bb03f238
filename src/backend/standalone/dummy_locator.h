// The dummy plugin locator: what a host-started copy does while a standalone server runs. It
// serves nothing; its handshake line points the host to the server's TCP address, and it then
// stays alive, saying so every 10 seconds, until the host or the standalone server kills it.
// Runs on the main thread alone.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "backend/standalone/messages.h"
#include "core/time.h"

namespace orbiq::backend::standalone {

inline constexpr std::chrono::seconds kLocatorInterval{10};

// Writes the handshake line to standard output, then "[<local time>] using address: <address>"
// every kLocatorInterval, for ever. Does not check the magic cookie.
[[noreturn]] void RunDummyPluginLocator(const std::string& address,
                                        const Messages& messages = ProcessMessages());

// "1|2|tcp|<address>|grpc\n"
std::string LocatorHandshakeLine(std::string_view address);
// "[2024-03-01 14:05:09] using address: :4321\n", in the time's own zone.
std::string UsingAddressLine(const core::Time& now, std::string_view address);

}  // namespace orbiq::backend::standalone
