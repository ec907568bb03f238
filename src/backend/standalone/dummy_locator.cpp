/*
 * Prints one handshake line, then repeats the address line with the current time for as long as
 * the process lives. The two formatters only build text, and the loop sends it through the given
 * messages.
 */
#include "backend/standalone/dummy_locator.h"

#include <fmt/format.h>

#include <thread>

#include "backend/grpcplugin/handshake.h"

namespace orbiq::backend::standalone {

std::string LocatorHandshakeLine(std::string_view address) {
  return fmt::format("{}|{}|tcp|{}|grpc\n", grpcplugin::CoreProtocolVersion,
                     grpcplugin::ProtocolVersion, address);
}

std::string UsingAddressLine(const core::Time& now, std::string_view address) {
  core::Time::Civil c = now.ToCivil();
  return fmt::format("[{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}] using address: {}\n", c.year,
                     c.month, c.day, c.hour, c.minute, c.second, address);
}

void RunDummyPluginLocator(const std::string& address, const Messages& messages) {
  // Goes out before the first sleep, so the host need not wait out an interval for it.
  messages.standardOutput(LocatorHandshakeLine(address));
  for (;;) {
    std::this_thread::sleep_for(kLocatorInterval);
    messages.standardOutput(UsingAddressLine(core::Time::Now(), address));
  }
}

}  // namespace orbiq::backend::standalone
