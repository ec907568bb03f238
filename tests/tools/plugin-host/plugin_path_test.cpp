/*
 * Checks how a plugin path becomes the path of a program to run. A folder is resolved through the
 * executable entry of its plugin.json, while the path of a program comes back unchanged. The tests
 * use real files in a temporary folder, because existence and mode bits decide the outcome. Each
 * error starts with the path at fault.
 */
#include "plugin_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "temp_dir.h"

namespace orbiq::pluginhost {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary that closes at the end of its statement, so the text is complete
// before chmod runs or a test reads the file.
void write(const fs::path& path, const std::string& text, bool executable = false) {
  std::ofstream(path) << text;
  if (executable) chmod(path.c_str(), 0700);
}

TEST(ResolvePluginExecutable, FindsTheExecutableThatPluginJsonNames) {
  auto dir = TempDir::Create("plugin-path-test-");
  ASSERT_TRUE(dir.ok());
  const fs::path root = dir->Path();
  write(root / "orbiq-odbc-datasource", "#!/bin/sh\n", true);
  write(root / "plugin.json",
        R"({"id":"orbiq-odbc-datasource","executable":"orbiq-odbc-datasource"})");

  auto fromFolder = ResolvePluginExecutable(root.string());
  ASSERT_TRUE(fromFolder.ok()) << fromFolder.error().message();
  EXPECT_EQ(*fromFolder, (root / "orbiq-odbc-datasource").string());
  auto direct = ResolvePluginExecutable((root / "orbiq-odbc-datasource").string());
  ASSERT_TRUE(direct.ok());
  EXPECT_EQ(*direct, (root / "orbiq-odbc-datasource").string());
}

TEST(ResolvePluginExecutable, NamesWhatIsMissing) {
  auto dir = TempDir::Create("plugin-path-test-");
  ASSERT_TRUE(dir.ok());
  const fs::path root = dir->Path();
  // This file exists but lacks the execute bit, for the last row below.
  write(root / "not-executable", "data");
  const std::string descriptor = (root / "plugin.json").string();
  // Each row gets one step further: no descriptor, wrong JSON, empty name, a name that leaves the
  // folder, a missing program, and one without the execute bit.
  const struct {
    const char* pluginJson;  // nullptr: no plugin.json
    std::string error;
  } cases[] = {
      {nullptr, descriptor + ": cannot read"},
      {"[]", descriptor + ": no \"executable\" text"},
      {R"({"executable":""})", descriptor + ": no \"executable\" text"},
      {R"({"executable":"../elsewhere"})",
       descriptor + ": \"executable\" must be a file name in the folder"},
      {R"({"executable":"absent"})", (root / "absent").string() + ": not an executable file"},
      {R"({"executable":"not-executable"})",
       (root / "not-executable").string() + ": not an executable file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pluginJson ? c.pluginJson : "(none)");
    // The rows share one folder, so the descriptor of the previous row has to go. remove accepts
    // that the first round has none.
    fs::remove(descriptor);
    if (c.pluginJson) write(descriptor, c.pluginJson);
    auto resolved = ResolvePluginExecutable(root.string());
    ASSERT_FALSE(resolved.ok());
    EXPECT_EQ(resolved.error().message(), c.error);
  }
  auto missing = ResolvePluginExecutable((root / "nothing").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), (root / "nothing").string() + ": no such file or folder");
}

}  // namespace
}  // namespace orbiq::pluginhost
