#include "backend/standalone/standalone_serve.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "backend/grpcplugin/unique_fd.h"
#include "backend/standalone/file_io.h"
#include "backend/standalone/test_folder.h"

namespace orbiq::backend::standalone {
namespace {

namespace fs = std::filesystem;

using fixtures::TestFolder;
using fixtures::UniqueName;

// A plugin folder whose descriptor names no running process, so the server kills nothing.
struct PluginFolder : TestFolder {
  PluginFolder() { Write("plugin.json", R"({"executable":")" + UniqueName("orbiq-none-") + "\"}"); }
  ServerSettings settings(std::string address) const { return {std::move(address), str()}; }
  bool hasFiles() const {
    return fs::exists(path() / "standalone.txt") || fs::exists(path() / "pid.txt");
  }
};

// A loopback port held open by the test.
struct HeldPort {
  grpcplugin::UniqueFd fd{::socket(AF_INET, SOCK_STREAM, 0)};
  int port = 0;
  HeldPort() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(fd.get(), 1), 0);
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
};

TEST(GracefulStandaloneServe, RefusesMissingSettings) {
  PluginFolder folder;
  EXPECT_EQ(GracefulStandaloneServe({}, folder.settings("")).message(),
            "standalone address must be specified");
  EXPECT_EQ(GracefulStandaloneServe({}, ServerSettings{":1", ""}).message(),
            "directory must be specified");
  EXPECT_FALSE(folder.hasFiles());
}

TEST(GracefulStandaloneServe, ListenFailureIsReturnedAndTheFilesAreGone) {
  PluginFolder folder;
  HeldPort held;
  const std::string address = "127.0.0.1:" + std::to_string(held.port);
  EXPECT_EQ(GracefulStandaloneServe({}, folder.settings(address)).message(),
            "listen tcp " + address + ": bind: Address already in use");
  EXPECT_FALSE(folder.hasFiles());

  EXPECT_EQ(GracefulStandaloneServe({}, folder.settings("4321")).message(),
            "address 4321: missing port in address");
  EXPECT_FALSE(folder.hasFiles());
}

TEST(GracefulStandaloneServe, AnUnwritablePIDFileTakesTheAddressFileAlong) {
  PluginFolder folder;
  folder.Write("pid.txt/keep", "x");
  core::Error err = GracefulStandaloneServe({}, folder.settings(":1"));
  EXPECT_TRUE(err.message().starts_with("create standalone pid file: rename ")) << err.message();
  EXPECT_FALSE(fs::exists(folder.path() / "standalone.txt"));
}

// The signal goes to this test process only.
TEST(GracefulStandaloneServe, ServesUntilASignalThenCleansUp) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    PluginFolder folder;
    auto served = std::async(std::launch::async, [&] {
      return GracefulStandaloneServe({}, folder.settings("127.0.0.1:0"));
    });
    // The handlers are in place before the files are written.
    for (int i = 0; i < 1000 && !fs::exists(folder.path() / "pid.txt"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(*ReadFile((folder.path() / "pid.txt").string()), std::to_string(::getpid()));
    EXPECT_EQ(*ReadFile((folder.path() / "standalone.txt").string()), "127.0.0.1:0");
    ::kill(::getpid(), signal);
    ASSERT_EQ(served.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(served.get());
    EXPECT_FALSE(folder.hasFiles());
  }
}

}  // namespace
}  // namespace orbiq::backend::standalone
