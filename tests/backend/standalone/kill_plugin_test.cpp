/*
 * Starts real children from uniquely named copies of sleep and checks that processes are found by
 * the executable file they run and that just those named by plugin.json are killed. What the kill
 * function prints and logs goes through the callbacks of Captured and is compared as text. Tests
 * that start children declare the folder before the Sleepers, so the children are killed and
 * reaped before the folder with their executables is removed.
 */
#include "backend/standalone/kill_plugin.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "backend/standalone/process_table.h"
#include "test_folder.h"

namespace orbiq::backend::standalone {
namespace {

namespace fs = std::filesystem;

using fixtures::Sleepers;
using fixtures::TestFolder;
using fixtures::UniqueName;

// What FindAndKillCurrentPlugin wrote.
struct Captured {
  std::string standardOutput;
  // Log lines without time and newline. The prefix is 20 characters long, and a shorter line would
  // make substr throw.
  std::vector<std::string> plain;
  // The callbacks hold this object's address, so it must outlive the returned Messages and stay
  // where it is. They append, which is why each run gets its own Captured.
  Messages messages() {
    return Messages{
        [this](std::string_view text) { standardOutput += text; },
        observability::log::PlainTextLogger([this](std::string_view line) {
          // "2024/03/01 14:05:09 message\n" -> "message"
          plain.emplace_back(line.substr(20, line.size() - 21));
        }),
    };
  }
};

// The result must hold a value, since it is dereferenced unchecked. The order of the list is kept,
// so comparing with {first, second} also checks the order.
std::vector<int> pidsOf(const core::Result<std::vector<PinnedProcess>>& found) {
  std::vector<int> pids;
  for (const PinnedProcess& p : *found) pids.push_back(p.pid);
  return pids;
}

TEST(ProcessTable, TheExecutableFileDecidesNotTheCommandLine) {
  TestFolder folder;
  Sleepers sleepers;
  const std::string name = UniqueName("orbiq-plugin-");
  const std::string executable = (folder.path() / name).string();
  pid_t first = sleepers.Start(folder.path(), name);
  pid_t second = sleepers.Start(folder.path(), name);
  // Another copy of the same program, and a process whose arguments name the executable.
  sleepers.Start(folder.path(), name + "-copy");
  // This process carries the full path and the name in its first argument but runs its own copy of
  // the file. A search of command lines would wrongly list it.
  sleepers.Start(folder.path(), UniqueName("orbiq-decoy-"), executable + " --decoy " + name);

  auto found = FindProcessesByExecutable(executable);
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_EQ(pidsOf(found), (std::vector<int>{first, second}));

  // Renaming the file does not hide the processes that run it.
  const std::string renamed = executable + "-renamed";
  fs::rename(executable, renamed);
  EXPECT_EQ(pidsOf(FindProcessesByExecutable(renamed)), (std::vector<int>{first, second}));
  EXPECT_TRUE(FindProcessesByExecutable(executable)->empty()) << "no such file: nothing runs it";
}

TEST(ProcessTable, ProcessesOfOtherUsersAreNeverListed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  TestFolder folder;
  // mkdtemp gives the folder to its owner alone. Without search permission for others, the child
  // could not exec its copy after switching to user 65534.
  fs::permissions(folder.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  Sleepers sleepers;
  const std::string name = UniqueName("orbiq-other-user-");
  pid_t other = sleepers.StartAs(folder.path(), name, 65534);
  // Proves the child is alive, so the empty list below comes from its owner and not from a failed
  // start.
  ASSERT_TRUE(sleepers.Running(other));
  EXPECT_TRUE(FindProcessesByExecutable((folder.path() / name).string())->empty());
}

TEST(ProcessTable, OwnProcessAndAncestors) {
  std::set<int> spared = OwnProcessAndAncestors();
  EXPECT_TRUE(spared.contains(::getpid()));
  EXPECT_TRUE(spared.contains(::getppid()));
  // The first process has 0 as its parent id. That names no process, so the walk up must stop
  // before adding it.
  EXPECT_FALSE(spared.contains(0));
}

TEST(FindAndKillCurrentPlugin, KillsTheCopiesNamedByThePluginJSON) {
  TestFolder folder;
  Sleepers sleepers;
  const std::string name = UniqueName("orbiq-plugin-");
  folder.Write("plugin.json", R"({"executable":")" + name + "\"}");
  pid_t first = sleepers.Start(folder.path(), name);
  pid_t second = sleepers.Start(folder.path(), name);
  pid_t decoy = sleepers.Start(folder.path(), name + "-decoy", name + " --decoy");

  Captured out;
  FindAndKillCurrentPlugin(folder.str(), out.messages());
  // WaitForEnd returns the signal number, so this tells a kill from a normal exit, which would
  // give 0.
  EXPECT_EQ(sleepers.WaitForEnd(first), SIGKILL);
  EXPECT_EQ(sleepers.WaitForEnd(second), SIGKILL);
  EXPECT_TRUE(sleepers.Running(decoy));
  EXPECT_EQ(out.plain, (std::vector<std::string>{"Killing process: " + std::to_string(first),
                                                 "Killing process: " + std::to_string(second)}));
  EXPECT_EQ(out.standardOutput, "");
}

TEST(FindAndKillCurrentPlugin, ReportsAMissingNameOrNoMatch) {
  TestFolder folder;
  Sleepers sleepers;
  const std::string absent = UniqueName("orbiq-absent-");
  pid_t bystander = sleepers.Start(folder.path(), UniqueName("orbiq-bystander-"));

  folder.Write("plugin.json", R"({"executable":""})");
  Captured missing;
  FindAndKillCurrentPlugin(folder.str(), missing.messages());
  EXPECT_EQ(missing.standardOutput, "missing executable in plugin.json (standalone)");

  folder.Write("plugin.json", R"({"executable":")" + absent + "\"}");
  Captured none;
  FindAndKillCurrentPlugin(folder.str(), none.messages());
  EXPECT_EQ(none.standardOutput, "error running pgrep: exit status 1 (" + absent + ")");
  EXPECT_TRUE(none.plain.empty());
  // Neither an empty name nor one without a match may widen the kill to other processes.
  EXPECT_TRUE(sleepers.Running(bystander));
}

}  // namespace
}  // namespace orbiq::backend::standalone
