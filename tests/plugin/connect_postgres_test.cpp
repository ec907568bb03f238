// Connect against psqlODBC: a refused login and a server that never answers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "plugin/connect.h"
#include "support/databases.h"

namespace orbiq::plugin {
namespace {

using testsupport::Env;

std::string settingsJson(const std::string& port, const std::string& timeout) {
  // Pwd is only marked as secure here. Its value comes from DecryptedSecureJSONData, which the
  // caller must fill. The texts are pasted in without escaping, so they must hold no quote or
  // backslash.
  return R"({"Driver":"PostgreSQL Unicode","Timeout":")" + timeout +
         R"(","Settings":[)"
         R"({"Name":"Server","Value":"127.0.0.1"},{"Name":"Port","Value":")" +
         port +
         R"("},)"
         R"({"Name":"Database","Value":")" +
         Env("ORBIQ_PG_DATABASE") +
         R"("},)"
         R"({"Name":"Uid","Value":")" +
         Env("ORBIQ_PG_USER") +
         R"("},)"
         R"({"Name":"CommLog","Value":"0"},{"Name":"Debug","Value":"0"},)"
         R"({"Name":"Pwd","Secure":true}]})";
}

TEST(ConnectPostgres, WrongPasswordGivesPoolAndNoError) {
  ORBIQ_REQUIRE_POSTGRES();
  backend::DataSourceInstanceSettings s;
  s.JSONData = settingsJson(Env("ORBIQ_PG_PORT"), "5");
  // A semicolon ends a value in an ODBC connection string, so this secret also tries the quoting.
  s.DecryptedSecureJSONData = {{"Pwd", "wrong;secret"}};
  sqlengine::ConnectResult r = Connect(s);
  ASSERT_NE(r.db, nullptr);
  EXPECT_FALSE(r.err) << r.err.message();
  // The refusal shows at first use, and never with the secret in it.
  core::Error ping = r.db->Ping(core::Context::Background());
  ASSERT_TRUE(ping);
  EXPECT_NE(ping.message().find("password authentication failed"), std::string::npos)
      << ping.message();
  EXPECT_EQ(ping.message().find("wrong;secret"), std::string::npos);

  // The right secret connects.
  s.DecryptedSecureJSONData = {{"Pwd", Env("ORBIQ_PG_PASSWORD")}};
  // Only the secret differs from the first call, so the refusal above can come from nothing else
  // in the settings.
  sqlengine::ConnectResult good = Connect(s);
  ASSERT_NE(good.db, nullptr);
  EXPECT_FALSE(good.err);
  EXPECT_FALSE(good.db->Ping(core::Context::Background()));
}

// A TCP listener that completes handshakes but never answers: a login waits for ever.
class SilentServer {
 public:
  // The kernel completes handshakes for a listening socket by itself, up to the backlog. As accept
  // is never called, the client connects and then waits for a reply.
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port. getsockname reads it back below, which works only
    // after bind.
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(ConnectPostgres, SilentServerTimesOut) {
  SilentServer server;
  backend::DataSourceInstanceSettings s;
  s.JSONData = settingsJson(std::to_string(server.port()), "1");
  s.DecryptedSecureJSONData = {{"Pwd", "x"}};
  auto start = std::chrono::steady_clock::now();
  sqlengine::ConnectResult r = Connect(s);
  auto took = std::chrono::steady_clock::now() - start;
  // A timeout gives both a pool and an error, unlike a refused login, which gives the pool alone.
  ASSERT_NE(r.db, nullptr);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.message(), "connection timed out");
  // The lower bound shows that the 1 s timeout ended the call, not an early failure. The upper one
  // shows that Connect does not wait for a login that never ends.
  EXPECT_GE(took, std::chrono::milliseconds(950));
  EXPECT_LT(took, std::chrono::seconds(3));
}

// The keepalive timers (in clock ticks) of this process's TCP connections to `port`, as the
// kernel shows them in /proc/net/tcp (timer kind 2).
std::vector<long> keepaliveTimers(int port) {
  // The TCP table also lists sockets of other processes, so this process's own are first gathered
  // by inode. A link reads "socket:[12345]": dropping the 8 characters in front and the bracket at
  // the end leaves "12345".
  std::set<std::string> inodes;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    // A descriptor may close between the listing and the reading. With an error code it is skipped
    // instead of throwing.
    std::error_code ec;
    auto target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (!ec && target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::vector<long> timers;
  std::ifstream tcp("/proc/self/net/tcp");
  std::string line;
  // The first line holds the column titles.
  std::getline(tcp, line);
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    in >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
        inode;
    // Address and port are in hex: "0100007F:1538" is port 0x1538 = 5432.
    if (std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16) != port) continue;
    if (!inodes.count(inode) || timer.rfind("02:", 0) != 0) continue;
    // The ticks are in hex too: "02:00000BB8" gives 0xBB8 = 3000, which is 30 s at 100 ticks a
    // second.
    timers.push_back(std::stol(timer.substr(3), nullptr, 16));
  }
  return timers;
}

TEST(ConnectPostgres, ConnectionsNoticeADeadPeerWithinAMinute) {
  ORBIQ_REQUIRE_POSTGRES();
  backend::DataSourceInstanceSettings s;
  s.JSONData = settingsJson(Env("ORBIQ_PG_PORT"), "5");
  s.DecryptedSecureJSONData = {{"Pwd", Env("ORBIQ_PG_PASSWORD")}};
  sqlengine::ConnectResult r = Connect(s);
  ASSERT_FALSE(r.err) << r.err.message();
  // Makes sure the pool has a live connection whose timer can be read.
  ASSERT_FALSE(r.db->Ping(core::Context::Background()));
  auto timers = keepaliveTimers(std::stoi(Env("ORBIQ_PG_PORT")));
  ASSERT_FALSE(timers.empty()) << "the pool's connection, with keepalives";
  for (long ticks : timers) {
    // The timer counts down to the next probe. Linux waits two hours by default, so a connection
    // without its own keepalive settings would be far above this limit.
    EXPECT_LE(ticks, 30 * sysconf(_SC_CLK_TCK)) << "the first probe within 30 s of silence";
  }
}

}  // namespace
}  // namespace orbiq::plugin
