/*
 * Checks which executable name is taken from plugin.json in a folder or, failing that, from
 * datasource/plugin.json, and the exact error when neither gives one. Each table row writes its
 * descriptors into a fresh folder, and a last test reads a single broken file directly.
 */
#include "backend/standalone/plugin_json.h"

#include <gtest/gtest.h>

#include "test_folder.h"

namespace orbiq::backend::standalone {
namespace {

namespace fs = std::filesystem;

using fixtures::TestFolder;

// A row expects a name or an error: a non-null executable decides for the name, and error is then
// left null.
struct DescriptorCase {
  const char* name;
  const char* root;        // plugin.json in the folder; nullptr: none
  const char* datasource;  // datasource/plugin.json; nullptr: none
  const char* executable;  // expected name, or nullptr
  const char* error;       // expected error, "{root}" standing for the folder
};

std::string expand(std::string text, const std::string& root) {
  // Each pass searches from the start again, so root must not contain {root} itself, or the loop
  // would not end. 6 is the length of {root}.
  for (size_t at; (at = text.find("{root}")) != std::string::npos;) text.replace(at, 6, root);
  return text;
}

TEST(PluginJSON, ExecutableFromTheRootOrTheDatasourceDescriptor) {
  // A non-empty name in the root descriptor wins. Otherwise the datasource name counts, which must
  // begin with ../ and loses it: ../gpx_odbc gives gpx_odbc, while ../ alone leaves nothing and is
  // reported as missing. With both files absent, the error of the root file is the one returned.
  const DescriptorCase cases[] = {
      {"root", R"({"executable":"gpx_odbc","id":"x"})", R"({"executable":"../other"})", "gpx_odbc"},
      {"datasource with ../", nullptr, R"({"executable":"../gpx_odbc"})", "gpx_odbc"},
      {"empty root falls back", R"({"executable":""})", R"({"executable":"../gpx_odbc"})",
       "gpx_odbc"},
      {"datasource without ../", nullptr, R"({"executable":"gpx_odbc"})", nullptr,
       "datasource should reference executable in root folder"},
      {"datasource ../ alone", nullptr, R"({"executable":"../"})", nullptr,
       "plugin.json is missing: executable"},
      {"empty, no datasource", R"({"executable":""})", nullptr, nullptr,
       "plugin.json is missing: executable"},
      {"not text", R"({"executable":7})", nullptr, nullptr, "plugin.json is missing: executable"},
      {"no descriptor: the first failure", nullptr, nullptr, nullptr,
       "open {root}/plugin.json: No such file or directory"},
      {"not an object", "[1]", nullptr, nullptr, "json: cannot unmarshal array into an object"},
  };
  for (const DescriptorCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder folder;
    if (c.root) folder.Write("plugin.json", c.root);
    if (c.datasource) folder.Write("datasource/plugin.json", c.datasource);
    auto executable = GetExecutableFromPluginJSON(folder.str());
    if (c.executable) {
      ASSERT_TRUE(executable.ok()) << executable.error().message();
      EXPECT_EQ(*executable, c.executable);
    } else {
      ASSERT_FALSE(executable.ok());
      EXPECT_EQ(executable.error().message(), expand(c.error, folder.str()));
    }
  }
}

TEST(PluginJSON, UnparsableDescriptorReturnsTheParserError) {
  TestFolder folder;
  // The text ends after the colon, so the parser runs out of input where a value should begin.
  fs::path file = folder.Write("plugin.json", "{\"executable\":");
  auto value = GetStringValueFromJSON(file.string(), "executable");
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.error().message(), "unexpected end of JSON input");
}

}  // namespace
}  // namespace orbiq::backend::standalone
