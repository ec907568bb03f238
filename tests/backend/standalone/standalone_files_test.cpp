/*
 * Checks the two files that publish the server's address and pid: their content, their mode, their
 * replacement as a whole and their removal. The create and cleanup functions return an error that
 * is false on success, so ASSERT_FALSE stands for a call that worked. The last test reads on one
 * thread while another keeps rewriting the file.
 */
#include "backend/standalone/standalone_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "backend/standalone/file_io.h"
#include "test_folder.h"

namespace orbiq::backend::standalone {
namespace {

namespace fs = std::filesystem;

using fixtures::TestFolder;

mode_t modeOf(const fs::path& path) {
  // The mask keeps the permission, set-id and sticky bits and drops the file type, so the result
  // can be compared with 0600.
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

std::vector<std::string> entries(const TestFolder& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.path())) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator has no defined order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(StandaloneFiles, WrittenExactlyWithOwnerOnlyModeAndReplacedWhole) {
  TestFolder folder;
  const mode_t previous = ::umask(0);  // a permissive umask must not widen the files
  ASSERT_FALSE(CreateStandaloneAddressFile(":4321", folder.str()));
  ASSERT_FALSE(CreateStandalonePIDFile(12345, folder.str()));
  ::umask(previous);

  EXPECT_EQ(*ReadFile(AddressFilePath(folder.str())), ":4321");
  EXPECT_EQ(*ReadFile(PIDFilePath(folder.str())), "12345");
  EXPECT_EQ(modeOf(folder.path() / "standalone.txt"), 0600);
  EXPECT_EQ(modeOf(folder.path() / "pid.txt"), 0600);

  // A longer old content leaves nothing behind, and an old file's wider mode does not survive.
  ::chmod((folder.path() / "pid.txt").c_str(), 0644);
  // Writing 7 over 12345 without truncation would leave 72345.
  ASSERT_FALSE(CreateStandalonePIDFile(7, folder.str()));
  EXPECT_EQ(*ReadFile(PIDFilePath(folder.str())), "7");
  EXPECT_EQ(modeOf(folder.path() / "pid.txt"), 0600);
  // The full list also shows that no temporary file was left by the three writes.
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"pid.txt", "standalone.txt"}));
}

TEST(StandaloneFiles, FailuresLeaveNoTemporaryFile) {
  TestFolder folder;
  core::Error missing = CreateStandaloneAddressFile(":1", (folder.path() / "absent").string());
  // The name still ends in the unfilled XXXXXX because no temporary file could be made in the
  // absent folder.
  EXPECT_EQ(missing.message(), "open " + (folder.path() / "absent" / "standalone.txt").string() +
                                   ".XXXXXX: No such file or directory");

  // pid.txt as a folder with content: the rename over it fails.
  folder.Write("pid.txt/keep", "x");
  core::Error blocked = CreateStandalonePIDFile(1, folder.str());
  ASSERT_TRUE(blocked);
  EXPECT_TRUE(blocked.message().starts_with("rename ")) << blocked.message();
  // The temporary file exists by the time the rename fails, so it has to be removed on that path
  // too.
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"pid.txt"}));
}

TEST(StandaloneFiles, CleanupDeletesAndToleratesMissingFiles) {
  TestFolder folder;
  const ServerSettings settings{.Address = ":1", .Dir = folder.str()};
  ASSERT_FALSE(CreateStandaloneAddressFile(":1", folder.str()));
  EXPECT_FALSE(CleanupStandaloneAddressFile(settings));
  EXPECT_FALSE(fs::exists(folder.path() / "standalone.txt"));
  // Deleting a second time succeeds, as does deleting a pid file that was not written, so cleanup
  // can follow a start that got only part of the way.
  EXPECT_FALSE(CleanupStandaloneAddressFile(settings));
  EXPECT_FALSE(CleanupStandalonePIDFile(settings));

  folder.Write("pid.txt/keep", "x");
  // Only absence is tolerated; another reason for failing to delete is returned.
  EXPECT_EQ(CleanupStandalonePIDFile(settings).message(),
            "remove " + (folder.path() / "pid.txt").string() + ": Is a directory");
}

// A host-started copy may read while the server writes: it sees the old or the new content.
TEST(StandaloneFilesConcurrency, ReaderNeverSeesAPartialFile) {
  TestFolder folder;
  // 3010 bytes against the 2 of ":1", so a cut or mixed read would equal neither.
  const std::string longAddress = "127.0.0.1:" + std::string(3000, '9');
  // The file must exist before the loop, or the first read could find nothing.
  ASSERT_FALSE(CreateStandaloneAddressFile(":1", folder.str()));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) {
      // Odd rounds write the long address and even ones the short, so the size changes from round
      // to round.
      ASSERT_FALSE(CreateStandaloneAddressFile(i % 2 ? longAddress : ":1", folder.str()));
    }
    done = true;
  });
  int reads = 0;
  while (!done) {
    auto content = ReadFile(AddressFilePath(folder.str()));
    ASSERT_TRUE(content.ok()) << content.error().message();
    ASSERT_TRUE(*content == ":1" || *content == longAddress) << content->size() << " bytes";
    ++reads;
  }
  writer.join();
  // Without a single read, the checks inside the loop would have proved nothing.
  EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace orbiq::backend::standalone
