#include "backend/standalone/plugin_root.h"

#include <gtest/gtest.h>

#include "test_folder.h"

namespace orbiq::backend::standalone {
namespace {

namespace fs = std::filesystem;

using fixtures::TestFolder;

// Layout: <t>/exe (the executable's folder) and <t>/work/pkg (the working folder, a "pkg").
TEST(PluginRoot, SearchOrder) {
  struct Case {
    std::vector<const char*> descriptors;  // folders holding a plugin.json
    const char* workingDir;
    const char* root;  // expected, or nullptr
  };
  const Case cases[] = {
      {{"exe", "exe/dist", "work/dist", "work"}, "work", "exe"},
      {{"exe/dist", "work/dist", "work"}, "work", "exe/dist"},
      {{"work/dist", "work"}, "work", "work/dist"},
      {{"work"}, "work", "work"},
      {{"work/dist"}, "work/pkg", "work/dist"},
      {{"work"}, "work/pkg/", "work"},
      {{"work/pkg"}, "work/pkg", nullptr},  // a "pkg" folder is never the root itself
      {{"work/dist"}, "", nullptr},         // no working folder: only beside the executable
      {{}, "work", nullptr},
  };
  for (const Case& c : cases) {
    TestFolder folder;
    std::string layout;
    for (const char* dir : c.descriptors) {
      folder.Write(fs::path(dir) / "plugin.json", "{}");
      layout += std::string(dir) + " ";
    }
    SCOPED_TRACE(layout + "in " + c.workingDir);
    fs::create_directories(folder.path() / "exe");
    fs::create_directories(folder.path() / "work" / "pkg");
    const std::string working = *c.workingDir ? (folder.path() / c.workingDir).string() : "";
    std::optional<std::string> root = FindPluginRoot((folder.path() / "exe").string(), working);
    if (c.root) {
      EXPECT_EQ(root, (folder.path() / c.root).string());
    } else {
      EXPECT_EQ(root, std::nullopt);
    }
  }
}

TEST(PluginRoot, ExecutablePathIsThisBinary) {
  auto path = ExecutablePath();
  ASSERT_TRUE(path.ok()) << path.error().message();
  EXPECT_EQ(fs::path(*path).filename(), "test_backend_standalone");
}

}  // namespace
}  // namespace orbiq::backend::standalone
