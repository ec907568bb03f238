// The build step that embeds git's state: run on throwaway repositories.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "observability/buildinfo/build_info.h"

namespace orbiq::observability::buildinfo {
namespace {

namespace fs = std::filesystem;

// Git with fixed identities and dates and no user or system configuration.
constexpr const char* kGitEnv =
    "export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_AUTHOR_NAME=t "
    "GIT_AUTHOR_EMAIL=t@t "
    "GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@t GIT_AUTHOR_DATE='@1700000000 +0000' "
    "GIT_COMMITTER_DATE='@1700000000 +0000'; ";

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class GenerateBuildInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "orbiq-buildinfo-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    tree_ = root_ / "tree";
    fs::create_directory(tree_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Runs a shell command in the tree; fails the test when it fails.
  void sh(const std::string& command) {
    std::string full = "cd '" + tree_.string() + "' && " + kGitEnv + command + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(full.c_str()), 0) << command;
  }
  std::string output(const std::string& command) {
    std::string full = "cd '" + tree_.string() + "' && " + command;
    std::string out;
    if (FILE* pipe = popen(full.c_str(), "r")) {
      char buffer[256];
      while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
      pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  void makeRepository(const std::string& remote) {
    sh("git init -q -b main && echo a > file && git add file && git commit -q -m one && "
       "git tag v1.2.3");
    if (!remote.empty()) sh("git remote add origin '" + remote + "'");
  }
  // Runs the generator; returns the JSON it embeds ("" for none).
  std::string generate(const std::string& version = "") {
    std::string command = std::string("'") + ORBIQ_CMAKE_COMMAND + "' -DSOURCE_DIR='" +
                          tree_.string() + "' -DOUTPUT='" + source().string() +
                          "' -DJSON_OUTPUT='" + (root_ / "info.json").string() + "' -DVERSION='" +
                          version + "' -P '" + ORBIQ_BUILD_INFO_GENERATOR + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return readFile(root_ / "info.json");
  }
  fs::path source() const { return root_ / "embedded.cpp"; }
  // The text of the string literal that the generated source returns.
  std::string embeddedLiteral() {
    std::string text = readFile(source());
    size_t begin = text.find("return \"");
    size_t end = text.rfind("\"; }");
    if (begin == std::string::npos || end == std::string::npos) return "";
    std::string literal, escaped = text.substr(begin + 8, end - begin - 8);
    for (size_t i = 0; i < escaped.size(); ++i) {
      if (escaped[i] == '\\') ++i;
      literal += escaped[i];
    }
    return literal;
  }

  fs::path root_, tree_;
};

TEST_F(GenerateBuildInfoTest, EmbedsTheCommitOfAGitTree) {
  makeRepository("https://user:secret@example.com/org/repo.git");
  std::string hash = output("git rev-parse HEAD");
  std::string want = R"({"time":1700000000000,"version":"v1.2.3",)"
                     R"("repo":"https://example.com/org/repo.git","branch":"main","hash":")" +
                     hash + R"("})";
  EXPECT_EQ(generate(), want);
  EXPECT_EQ(embeddedLiteral(), want);

  // A later build of the same state leaves the source alone, so nothing recompiles.
  auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(source(), past);
  generate();
  EXPECT_EQ(fs::last_write_time(source()), past);

  sh("echo b > file");
  EXPECT_NE(generate().find(R"("version":"v1.2.3-dirty")"), std::string::npos);
  EXPECT_NE(fs::last_write_time(source()), past);
  EXPECT_NE(generate("9.9.9").find(R"("version":"9.9.9")"), std::string::npos);
}

TEST_F(GenerateBuildInfoTest, RepositoryUrlsLoseTheirCredentials) {
  struct Case {
    const char* remote;
    const char* want;
  };
  const Case cases[] = {
      {"https://user:secret@example.com/org/repo.git", "https://example.com/org/repo.git"},
      {"https://ghp_token@example.com/repo.git", "https://example.com/repo.git"},
      {"ssh://git:pw@example.com:22/repo.git", "ssh://example.com:22/repo.git"},
      {"https://example.com/a@b/repo.git", "https://example.com/a@b/repo.git"},
      {"git@example.com:org/repo.git", "git@example.com:org/repo.git"},
  };
  makeRepository("");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    sh(std::string("git remote remove origin 2>/dev/null; git remote add origin '") + c.remote +
       "'");
    auto info = ParseInfo(generate());
    ASSERT_TRUE(info.ok()) << info.error().message();
    EXPECT_EQ(info->Repo, c.want);
  }
}

TEST_F(GenerateBuildInfoTest, DetachedHeadAndOddBranchNames) {
  makeRepository("");
  sh("git checkout -q -b 'we\"ird'");
  std::string json = generate();
  EXPECT_EQ(embeddedLiteral(), json);
  auto info = ParseInfo(json);
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(info->Branch, "we\"ird");
  EXPECT_EQ(info->Repo, "");

  sh("git checkout -q --detach");
  info = ParseInfo(generate());
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(info->Branch, "");
  EXPECT_EQ(info->Hash.size(), 40u);
}

TEST_F(GenerateBuildInfoTest, OutsideGitOnlyTheGivenVersion) {
  EXPECT_EQ(generate("1.2.3"), R"({"version":"1.2.3"})");
  EXPECT_EQ(generate(), "");
  EXPECT_NE(readFile(source()).find("return nullptr;"), std::string::npos);
}

}  // namespace
}  // namespace orbiq::observability::buildinfo
