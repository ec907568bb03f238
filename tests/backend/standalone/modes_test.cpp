/*
 * Checks how client and server settings are derived from the files beside the executable and from
 * an optional address variable. Client cases put standalone.txt and pid.txt into a fresh folder,
 * call ClientSettingsFor and compare either the address and pid or the exact error. The server
 * case looks at the chosen folder and at the address picked when none is given. The executable
 * path passed in names a file that is not created; its folder is what counts.
 */
#include "backend/standalone/modes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/strings.h"
#include "test_folder.h"

namespace orbiq::backend::standalone {
namespace {

namespace fs = std::filesystem;

using fixtures::Sleepers;
using fixtures::TestFolder;

TEST(StandaloneModes, AddressVariableName) {
  EXPECT_EQ(AddressVariableName("orbiq-odbc-datasource"),
            "OB_PLUGIN_GRPC_ADDRESS_ORBIQ_ODBC_DATASOURCE");
}

// A pid of a process that has ended: one of our own children, reaped.
int endedProcess(const TestFolder& folder) {
  Sleepers sleepers;
  pid_t pid = sleepers.Start(folder.path(), fixtures::UniqueName("ended-"));
  ::kill(pid, SIGKILL);
  // Waiting also reaps the child. Until then it would be a zombie whose pid still exists, and the
  // stale case would not be stale.
  EXPECT_EQ(sleepers.WaitForEnd(pid), SIGKILL);
  return pid;
}

TEST(StandaloneModes, ClientSettingsFromTheFilesBesideTheExecutable) {
  TestFolder folder;
  // The test's own pid is certain to belong to a running process.
  const std::string running = std::to_string(::getpid());
  const std::string ended = std::to_string(endedProcess(folder));
  struct Case {
    const char* name;
    const char* address;             // standalone.txt; nullptr: none
    std::optional<std::string> pid;  // pid.txt; nullopt: none
    // Value of the address variable. nullopt means not set, which is different from set but empty.
    std::optional<std::string> variable;
    const char* target;  // expected address, or nullptr
    // Expected pid; 0 when pid.txt is absent or blank.
    int targetPID;
    // Expected message where target is nullptr. Rows that succeed leave it out, which makes it
    // nullptr.
    const char* error;
  };
  // The variable beats the file even when empty, so "" fails although the file holds :4321. Blanks
  // around a pid are trimmed, and nothing but blanks counts as no pid. -1 and 0 do parse, but kill
  // takes them as groups of processes, so a bare existence probe could succeed; they must count as
  // not running. 99999999999 would fit 64 bits and is still out of range, so the limit is
  // narrower.
  const Case cases[] = {
      {"files, trimmed", " :4321\n", " " + running + "\n", std::nullopt, ":4321", ::getpid()},
      {"no pid file", ":4321", std::nullopt, std::nullopt, ":4321", 0},
      {"empty pid file", ":4321", "  ", std::nullopt, ":4321", 0},
      {"variable wins", ":4321", std::nullopt, "127.0.0.1:9", "127.0.0.1:9", 0},
      {"no file", nullptr, std::nullopt, std::nullopt, nullptr, 0, "address is empty"},
      {"blank file", " \n", running, std::nullopt, nullptr, 0, "address is empty"},
      {"empty variable", ":4321", running, "", nullptr, 0, "address is empty"},
      {"stale pid", ":4321", ended, std::nullopt, nullptr, 0, "standalone server is not running"},
      {"negative pid", ":4321", "-1", std::nullopt, nullptr, 0, "standalone server is not running"},
      {"zero pid", ":4321", "0", std::nullopt, nullptr, 0, "standalone server is not running"},
      {"text pid", ":4321", "abc", std::nullopt, nullptr, 0,
       "could not parse pid: parsing \"abc\": invalid syntax"},
      {"huge pid", ":4321", "99999999999", std::nullopt, nullptr, 0,
       "could not parse pid: parsing \"99999999999\": value out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder plugin;
    if (c.address) plugin.Write("standalone.txt", c.address);
    if (c.pid) plugin.Write("pid.txt", *c.pid);
    auto settings = ClientSettingsFor((plugin.path() / "exe").string(), c.variable);
    if (c.target) {
      ASSERT_TRUE(settings.ok()) << settings.error().message();
      EXPECT_EQ(settings->TargetAddress, c.target);
      EXPECT_EQ(settings->TargetPID, c.targetPID);
    } else {
      ASSERT_FALSE(settings.ok());
      EXPECT_EQ(settings.error().message(), c.error);
    }
  }
}

TEST(StandaloneModes, UnreadableFilesFailWithTheirReason) {
  TestFolder plugin;
  // A folder in the file's place can be opened but not read. Unlike removed permissions, this
  // fails for root as well.
  fs::create_directories(plugin.path() / "standalone.txt");
  auto address = ClientSettingsFor((plugin.path() / "exe").string(), std::nullopt);
  ASSERT_FALSE(address.ok());
  EXPECT_EQ(address.error().message(), "read standalone file: read " +
                                           (plugin.path() / "standalone.txt").string() +
                                           ": Is a directory");

  fs::create_directories(plugin.path() / "pid.txt");
  // With the address given by the variable, the unreadable standalone.txt no longer matters and
  // the failure comes from pid.txt.
  auto pid = ClientSettingsFor((plugin.path() / "exe").string(), ":1");
  ASSERT_FALSE(pid.ok());
  EXPECT_EQ(pid.error().message(),
            "read pid file: read " + (plugin.path() / "pid.txt").string() + ": Is a directory");
}

TEST(StandaloneModes, ServerSettingsTakeTheRootAndAnAddress) {
  TestFolder plugin;
  plugin.Write("dist/plugin.json", "{}");
  const std::string executable = (plugin.path() / "exe").string();

  // An empty address and no variable ask for a free port, which comes back as a colon and a
  // number.
  auto free = ServerSettingsFor(executable, "", std::nullopt);
  ASSERT_TRUE(free.ok()) << free.error().message();
  EXPECT_EQ(free->Dir, (plugin.path() / "dist").string());
  ASSERT_TRUE(free->Address.starts_with(":")) << free->Address;
  std::optional<int64_t> port = core::ParseInt64(free->Address.substr(1));
  // The port has to be a concrete one from 1 to 65535; :0 would still leave the choice open.
  EXPECT_TRUE(port && *port > 0 && *port < 65536) << free->Address;

  // The variable is taken as it is, even empty; without a descriptor the executable's folder.
  fs::remove_all(plugin.path() / "dist");
  auto given = ServerSettingsFor(executable, "", "");
  ASSERT_TRUE(given.ok());
  EXPECT_EQ(given->Address, "");
  EXPECT_EQ(given->Dir, plugin.str());
}

}  // namespace
}  // namespace orbiq::backend::standalone
