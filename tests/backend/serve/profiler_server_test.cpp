/*
 * Runs a ProfilerServer inside the test process and queries it over HTTP on the loopback address.
 * The fixture starts a server for each of its tests, while the stop test owns its server so that
 * it can destroy it during a request. The CPU profiler is shared by the whole process, so a
 * profile started directly by a test also blocks the server's own.
 */
#include "backend/serve/profiler_server.h"

#include <gperftools/profiler.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstring>
#include <thread>

#include "backend/serve/cpu_profile.h"

namespace orbiq::backend::serve {

// Kept outside the unnamed namespace so that its symbol has exactly the qualified name the lookup
// test expects.
__attribute__((noinline)) int profilerServerProbe(int x) { return x * 5 + 2; }

namespace {

class ProfilerServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With nothing after the colon the server listens on a port not known beforehand, so clients
    // must ask Port() for it.
    ASSERT_TRUE(server_.Start("127.0.0.1:").ok());
    ASSERT_GT(server_.Port(), 0);
  }
  httplib::Result Get(const std::string& path) { return client().Get(path.c_str()); }
  httplib::Client client() {
    httplib::Client c("127.0.0.1", server_.Port());
    // A profile is answered only once its seconds have passed, so the timeout must exceed the
    // duration asked for.
    c.set_read_timeout(std::chrono::seconds(30));
    return c;
  }

  ProfilerServer server_{::testing::TempDir(), {"/opt/plugin", "-standalone"}};
};

TEST_F(ProfilerServerTest, ServesThePages) {
  const struct {
    const char* path;
    int status;
    const char* contains;
  } cases[] = {
      {"/debug/pprof/", 200, "<a href=\"profile?seconds=30\">profile</a>"},
      {"/debug/pprof", 200, "/debug/pprof/"},
      {"/debug/pprof/cmdline", 200, "/opt/plugin"},
      {"/debug/pprof/symbol", 200, "num_symbols: 1\n"},
      {"/debug/pprof/trace", 501, "not supported by this runtime"},
      {"/debug/pprof/heap", 404, "Unknown profile"},
  };
  for (const auto& c : cases) {
    auto res = Get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    EXPECT_NE(res->body.find(c.contains), std::string::npos) << c.path << ": " << res->body;
  }
}

TEST_F(ProfilerServerTest, SymbolLooksUpPostedAddresses) {
  char address[32];
  std::snprintf(address, sizeof(address), "%#zx", reinterpret_cast<size_t>(&profilerServerProbe));
  // Addresses are joined by "+". No function lies at 0x1, so the reply has a line for the probe
  // only.
  auto res = client().Post("/debug/pprof/symbol", std::string(address) + "+0x1", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "num_symbols: 1\n" + std::string(address) +
                           " orbiq::backend::serve::profilerServerProbe(int)\n");
}

TEST_F(ProfilerServerTest, ProfileReturnsACpuProfileAndRefusesASecondOne) {
  auto res = Get("/debug/pprof/profile?seconds=1");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
  // The profile starts with five header words, 40 bytes where a word has 8. The first is 0 and the
  // second, 3, counts the header words after it.
  ASSERT_GE(res->body.size(), 5 * sizeof(uintptr_t));
  uintptr_t header[2];
  std::memcpy(header, res->body.data(), sizeof(header));
  EXPECT_EQ(header[0], 0u);
  EXPECT_EQ(header[1], 3u);

  // Holding the profiler here makes the refusal certain, without having to time two overlapping
  // requests.
  auto running = CpuProfile::Start(::testing::TempDir());
  ASSERT_TRUE(running.ok());
  auto refused = Get("/debug/pprof/profile?seconds=1");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 409);
  EXPECT_EQ(refused->body, "Could not enable CPU profiling: CPU profiling already in use\n");
}

TEST_F(ProfilerServerTest, ATakenPortFailsTheStartOnly) {
  ProfilerServer second(::testing::TempDir(), {});
  core::Error err = second.Start("127.0.0.1:" + std::to_string(server_.Port()));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "listen tcp 127.0.0.1:" + std::to_string(server_.Port()) + ": Address already in use");
  EXPECT_EQ(Get("/debug/pprof/symbol")->status, 200) << "the first server serves on";

  EXPECT_EQ(second.Start(":http").message(), "listen tcp :http: invalid port \"http\"");
}

TEST(ProfilerServerStopTest, StoppingEndsAProfileInProgress) {
  auto server = std::make_unique<ProfilerServer>(::testing::TempDir(), std::vector<std::string>{});
  ASSERT_TRUE(server->Start("127.0.0.1:").ok());
  // The thread gets a copy of the port and never touches the server object, which is destroyed
  // while the request is pending.
  std::thread request([port = server->Port()] {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(std::chrono::seconds(60));
    c.Get("/debug/pprof/profile?seconds=600");
  });
  // Wait until the profile runs, then stop the server under it.
  for (ProfilerState state{}; ProfilerGetCurrentState(&state), !state.enabled;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto before = std::chrono::steady_clock::now();
  server.reset();
  // The limit of 30 seconds is below both the profile's 600 and the client's timeout of 60, so
  // neither running out can explain a pass.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
  request.join();
}

}  // namespace
}  // namespace orbiq::backend::serve
