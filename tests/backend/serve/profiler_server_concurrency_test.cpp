// Profiles and pages asked for from several clients at once: one profile at a time, the others
// refused, every page served meanwhile.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>
#include <vector>

#include "backend/serve/profiler_server.h"

namespace orbiq::backend::serve {
namespace {

TEST(ProfilerServerConcurrencyTest, ConcurrentRequestsBesideOneProfile) {
  ProfilerServer server(::testing::TempDir(), {});
  ASSERT_TRUE(server.Start("127.0.0.1:").ok());
  std::atomic<int> profiles{0}, refused{0}, pages{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&, port = server.Port()] {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(std::chrono::seconds(30));
      auto res = c.Get("/debug/pprof/profile?seconds=1");
      if (res && res->status == 200) profiles++;
      if (res && res->status == 409) refused++;
      for (const char* page : {"/debug/pprof/", "/debug/pprof/cmdline", "/debug/pprof/symbol"}) {
        if (auto r = c.Get(page); r && r->status == 200) pages++;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_GE(profiles, 1);
  EXPECT_EQ(profiles + refused, 4);
  EXPECT_EQ(pages, 12);
}

}  // namespace
}  // namespace orbiq::backend::serve
