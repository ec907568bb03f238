/*
 * Uses real shell scripts and pipes to check process control and byte copying. PluginProcess
 * starts a program and hands over its handshake line; Kill or WaitForExit then gives the exit
 * status. FdRelay copies from one descriptor to another on its own thread until the source ends or
 * Stop is called. The timeouts only bound the wait when something goes wrong.
 */
#include "plugin_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "fd_relay.h"
#include "temp_dir.h"

namespace orbiq::pluginhost {
namespace {

// The file name is fixed, so a second call with the same folder replaces the first script.
std::string script(const TempDir& dir, const std::string& body) {
  const std::string path = dir.Path() + "/plugin.sh";
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  chmod(path.c_str(), 0700);
  return path;
}

// The handshake variables replace whatever we inherited; the client certificate is set only
// for mutual TLS.
TEST(PluginProcess, StartsThePluginWithTheHostsEnvironment) {
  auto dir = TempDir::Create("plugin-process-test-");
  ASSERT_TRUE(dir.ok());
  // Stale values go into our own environment first, so the child would see them if Start merely
  // passed everything on.
  setenv("orbiq_plugin_type", "stale", 1);
  setenv("PLUGIN_CLIENT_CERT", "stale", 1);
  setenv("PLUGIN_PROCESS_TEST_INHERITED", "kept", 1);
  // Without a colon, ${NAME-unset} prints unset only when the variable is absent; an empty one
  // would print nothing. exec gives sleep the pid of the shell, so Kill hits the sleeper itself.
  const std::string plugin = script(
      *dir,
      "echo \"$orbiq_plugin_type|$PLUGIN_PROTOCOL_VERSIONS|$TMPDIR|${PLUGIN_CLIENT_CERT-unset}|"
      "$PLUGIN_PROCESS_TEST_INHERITED\"\nexec sleep 30");
  for (const std::string cert : {"", "-----BEGIN CERTIFICATE-----"}) {
    SCOPED_TRACE(cert);
    auto process =
        PluginProcess::Start({plugin, "/tmp/host-chosen", cert}, std::chrono::seconds(10));
    ASSERT_TRUE(process.ok()) << process.error().message();
    EXPECT_EQ((*process)->HandshakeLine(),
              "datasource|2|/tmp/host-chosen|" + (cert.empty() ? "unset" : cert) + "|kept");
    const ExitStatus killed = (*process)->Kill();
    EXPECT_EQ(killed.signal, SIGKILL);
    // Signal 0 only asks whether the pid exists. A child that was killed but not waited for would
    // still answer.
    EXPECT_EQ(kill((*process)->Pid(), 0), -1) << "reaped, so the pid is gone";
  }
  unsetenv("orbiq_plugin_type");
  unsetenv("PLUGIN_CLIENT_CERT");
  unsetenv("PLUGIN_PROCESS_TEST_INHERITED");
}

TEST(PluginProcess, ReportsAnExecutableThatCannotRun) {
  auto dir = TempDir::Create("plugin-process-test-");
  ASSERT_TRUE(dir.ok());
  const std::string missing = dir->Path() + "/missing-plugin";
  auto process = PluginProcess::Start({missing, dir->Path(), ""}, std::chrono::seconds(5));
  ASSERT_FALSE(process.ok());
  EXPECT_EQ(process.error().message(), "start " + missing + ": No such file or directory");
}

TEST(PluginProcess, WaitForExitGivesTheExitCode) {
  auto dir = TempDir::Create("plugin-process-test-");
  ASSERT_TRUE(dir.ok());
  // The script may be gone before Start returns, so its line and its exit code both have to
  // outlast it.
  auto process = PluginProcess::Start(
      {script(*dir, "echo '1|2|unix|/p|grpc|'\nexit 4"), "/tmp", ""}, std::chrono::seconds(10));
  ASSERT_TRUE(process.ok()) << process.error().message();
  auto status = (*process)->WaitForExit(std::chrono::seconds(10));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->String(), "status 4");
  EXPECT_EQ((*process)->Kill().code, 4) << "a reaped plugin is not signalled again";
}

// A writer thread, the relay's thread and a reader thread at once: every byte arrives in order.
TEST(FdRelayConcurrency, CopiesEverythingUntilTheSourceEnds) {
  int source[2], sink[2];
  ASSERT_EQ(pipe(source), 0);
  ASSERT_EQ(pipe(sink), 0);
  auto relay = FdRelay::Start(source[0], sink[1]);
  ASSERT_TRUE(relay.ok());
  std::string sent;
  // 50000 bytes need at least fifty reads of the buffer below.
  for (int i = 0; i < 50000; ++i) sent += std::to_string(i % 10);
  std::thread writer([&] {
    WriteAll(source[1], sent.data(), sent.size());
    // Closing the write end is what gives the relay its end of file.
    close(source[1]);
  });
  std::string received;
  std::thread reader([&] {
    char buffer[1000];
    // Counts bytes instead of waiting for end of file: sink[1] stays open until the end of the
    // test, so one more read would block.
    while (received.size() < sent.size()) {
      const ssize_t n = read(sink[0], buffer, sizeof buffer);
      if (n <= 0) break;
      received.append(buffer, static_cast<size_t>(n));
    }
  });
  // received is filled on the reader thread without a lock, so it may be compared only after the
  // join.
  writer.join();
  reader.join();
  EXPECT_EQ(received, sent);
  (*relay)->Stop();
  close(sink[0]);
  close(sink[1]);
}

// A source that never ends (a grandchild may keep it open): Stop copies what is there and
// returns anyway.
TEST(FdRelayConcurrency, StopReturnsWhileTheSourceStaysOpen) {
  int source[2], sink[2];
  ASSERT_EQ(pipe(source), 0);
  ASSERT_EQ(pipe(sink), 0);
  auto relay = FdRelay::Start(source[0], sink[1]);
  ASSERT_TRUE(relay.ok());
  WriteAll(source[1], "last words", 10);
  (*relay)->Stop();
  char buffer[32];
  // The bytes must already be in the pipe, since Stop has returned; one read gets all ten.
  EXPECT_EQ(read(sink[0], buffer, sizeof buffer), 10);
  EXPECT_EQ(std::string(buffer, 10), "last words");
  close(source[1]);
  close(sink[0]);
  close(sink[1]);
}

}  // namespace
}  // namespace orbiq::pluginhost
