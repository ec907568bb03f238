/*
 * Runs the whole standalone server inside the test process: it must refuse bad settings, clean up
 * when it cannot start, and serve until a signal comes. Failing calls return by themselves and are
 * checked directly. A successful call blocks, so it runs on a second thread while the test waits
 * for pid.txt, connects to the port found in standalone.txt and then signals its own process.
 * After each stop the address file must be gone.
 */
#include "backend/standalone/standalone_serve.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "backend/grpcplugin/unique_fd.h"
#include "backend/standalone/file_io.h"
#include "core/strings.h"
#include "test_folder.h"

namespace orbiq::backend::standalone {
namespace {

namespace fs = std::filesystem;

using fixtures::TestFolder;
using fixtures::UniqueName;

// A plugin folder whose descriptor names no running process, so the server kills nothing.
struct PluginFolder : TestFolder {
  // The base class has made the folder by the time this body writes into it.
  PluginFolder() { Write("plugin.json", R"({"executable":")" + UniqueName("orbiq-none-") + "\"}"); }
  ServerSettings settings(std::string address) const { return {std::move(address), str()}; }
  // True if either file is left, so a false answer shows that both are gone.
  bool hasFiles() const {
    return fs::exists(path() / "standalone.txt") || fs::exists(path() / "pid.txt");
  }
};

// The one service every standalone server has.
class NoDiagnostics final : public grpcplugin::DiagnosticsServer {
 public:
  // Leaves the response as it is; the tests here connect to the port but make no calls.
  grpc::Status CheckHealth(const grpcplugin::Call&, const pluginv2::CheckHealthRequest&,
                           pluginv2::CheckHealthResponse*) override {
    return grpc::Status::OK;
  }
  grpc::Status CollectMetrics(const grpcplugin::Call&, const pluginv2::CollectMetricsRequest&,
                              pluginv2::CollectMetricsResponse*) override {
    return grpc::Status::OK;
  }
};

grpcplugin::ServiceSet services() {
  return grpcplugin::ServiceSet{.DiagnosticsServer = std::make_shared<NoDiagnostics>()};
}

// A loopback port held open by the test.
struct HeldPort {
  // Has to stay open while the server tries the same port, so the object must live through the
  // call under test.
  grpcplugin::UniqueFd fd{::socket(AF_INET, SOCK_STREAM, 0)};
  int port = 0;
  HeldPort() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is still 0, so the system picks a free one. getsockname then overwrites
    // address with the port really bound.
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(fd.get(), 1), 0);
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    // The socket address holds the port in network byte order.
    port = ntohs(address.sin_port);
  }
};

TEST(GracefulStandaloneServe, RefusesMissingSettings) {
  PluginFolder folder;
  EXPECT_EQ(GracefulStandaloneServe(services(), folder.settings("")).message(),
            "standalone address must be specified");
  EXPECT_EQ(GracefulStandaloneServe(services(), ServerSettings{":1", ""}).message(),
            "directory must be specified");
  // Both refusals must come without leaving a file behind.
  EXPECT_FALSE(folder.hasFiles());
}

TEST(GracefulStandaloneServe, ListenFailureIsReturnedAndTheFilesAreGone) {
  PluginFolder folder;
  HeldPort held;
  const std::string address = "127.0.0.1:" + std::to_string(held.port);
  EXPECT_EQ(GracefulStandaloneServe(services(), folder.settings(address)).message(),
            "listen tcp " + address + ": bind: Address already in use");
  EXPECT_FALSE(folder.hasFiles());

  // 99999 and 65536 lie above the highest port 65535, -1 lies below the range and http is not a
  // number. The last one shows that a bracketed host gets the same check.
  for (const char* bad : {"127.0.0.1:99999", ":65536", ":-1", ":http", "[::1]:123456"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(GracefulStandaloneServe(services(), folder.settings(bad)).message(),
              "address " + std::string(bad) + ": invalid port");
    EXPECT_FALSE(folder.hasFiles());
  }
  // Without a colon there is no port to judge, which is a different error.
  EXPECT_EQ(GracefulStandaloneServe(services(), folder.settings("4321")).message(),
            "address 4321: missing port in address");
  EXPECT_FALSE(folder.hasFiles());
}

TEST(GracefulStandaloneServe, AnUnwritablePIDFileTakesTheAddressFileAlong) {
  PluginFolder folder;
  // A rename cannot replace a folder that has content, so the pid file cannot be put in place.
  folder.Write("pid.txt/keep", "x");
  core::Error err = GracefulStandaloneServe(services(), folder.settings("127.0.0.1:0"));
  EXPECT_TRUE(err.message().starts_with("create standalone pid file: rename ")) << err.message();
  // hasFiles would be true here because of the pid.txt folder, so the address file is checked
  // alone.
  EXPECT_FALSE(fs::exists(folder.path() / "standalone.txt"));
}

// Whether something listens on the loopback `port` of `family`.
bool listening(int family, int port) {
  grpcplugin::UniqueFd fd(::socket(family, SOCK_STREAM, 0));
  // The families need different address structures. A value other than AF_INET6 is treated as
  // IPv4.
  if (family == AF_INET6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// The signal goes to this test process only. The address file carries the port bound.
TEST(GracefulStandaloneServe, ServesUntilASignalThenCleansUp) {
  struct Case {
    int signal;
    const char* address;
    const char* written;  // the address file up to the port
    int family;
  };
  const Case cases[] = {
      {SIGTERM, "127.0.0.1:0", "127.0.0.1:", AF_INET},
      {SIGINT, ":0", ":", AF_INET},
      {SIGTERM, "[::1]:0", "[::1]:", AF_INET6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    PluginFolder folder;
    // The async policy forces a thread of its own; a deferred call would not start until get. The
    // future is declared after folder, so its destructor waits for the thread while the folder the
    // server uses still exists.
    auto served = std::async(std::launch::async, [&] {
      return GracefulStandaloneServe(services(), folder.settings(c.address));
    });
    // Waits at most 1000 times 5 ms, about 5 seconds. The test relies on standalone.txt being in
    // place once pid.txt exists.
    for (int i = 0; i < 1000 && !fs::exists(folder.path() / "pid.txt"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(*ReadFile((folder.path() / "pid.txt").string()), std::to_string(::getpid()));
    const std::string written = *ReadFile((folder.path() / "standalone.txt").string());
    ASSERT_TRUE(written.starts_with(c.written)) << written;
    // What follows the expected prefix must be the port alone. A 0 copied from the requested
    // address would fail the range check below.
    std::optional<int64_t> port = core::ParseInt64(written.substr(std::string(c.written).size()));
    ASSERT_TRUE(port && *port > 0 && *port < 65536) << written;
    EXPECT_TRUE(listening(c.family, static_cast<int>(*port))) << written;
    // By now the server must have taken over the signal, or its default action would end the test
    // process.
    const int signal = c.signal;
    ::kill(::getpid(), signal);
    // Limited to 10 seconds, because get by itself waits without a limit.
    ASSERT_EQ(served.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Stopping on a signal is a success and returns no error.
    EXPECT_FALSE(served.get());
    EXPECT_FALSE(folder.hasFiles());
  }
}

}  // namespace
}  // namespace orbiq::backend::standalone
