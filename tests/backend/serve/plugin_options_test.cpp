/*
 * Checks ParseCommandLine, which takes the program name apart from the arguments. A parse ends in
 * one of three ways here: options without an exit code, code 2 with a complaint above the usage
 * text, or code 0 with the usage text alone.
 */
#include "backend/serve/plugin_options.h"

#include <gtest/gtest.h>

namespace orbiq::backend::serve {
namespace {

// Compared in full, so the spaces and tabs count too; "prog" is the name the tests pass in.
const std::string kUsage =
    "Usage of prog:\n"
    "  -buildinfo\n    \tprint build info and exit\n"
    "  -standalone\n    \tshould this run standalone\n"
    "  -version\n    \tprint version and exit\n";

TEST(CommandLineTest, ReadsTheOptionsInEitherSpelling) {
  struct Case {
    std::vector<std::string> args;
    bool buildInfo, version, standalone;
  };
  // The last setting of an option wins: "-standalone" and then "-standalone=false" leaves it
  // false. A lone "-" counts as an ordinary argument, so the "-version" after it is not read.
  const Case cases[] = {
      {{}, false, false, false},
      {{"-version"}, false, true, false},
      {{"--version"}, false, true, false},
      {{"-buildinfo", "--standalone"}, true, false, true},
      {{"-version=true", "-standalone=0"}, false, true, false},
      {{"-standalone", "-standalone=false"}, false, false, false},
      // Options end at the first other argument and after "--".
      {{"-version", "extra", "-standalone"}, false, true, false},
      {{"--", "-version"}, false, false, false},
      {{"-", "-version"}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandLineParse parse = ParseCommandLine("prog", c.args);
    EXPECT_FALSE(parse.exitCode.has_value()) << parse.message;
    EXPECT_EQ(parse.options.BuildInfo, c.buildInfo);
    EXPECT_EQ(parse.options.Version, c.version);
    EXPECT_EQ(parse.options.Standalone, c.standalone);
  }
}

TEST(CommandLineTest, ComplaintsEndWithCodeTwoAndTheOptionList) {
  struct Case {
    std::vector<std::string> args;
    std::string complaint;
  };
  // An unknown option is reported with one hyphen and without its value, so "--bogus=1" gives
  // "-bogus"; an argument with bad syntax is quoted as typed.
  const Case cases[] = {
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"--version", "--bogus=1"}, "flag provided but not defined: -bogus"},
      {{"-version=maybe"}, "invalid boolean value \"maybe\" for -version: parse error"},
      {{"---version"}, "bad flag syntax: ---version"},
      {{"-=true"}, "bad flag syntax: -=true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CommandLineParse parse = ParseCommandLine("prog", c.args);
    EXPECT_EQ(parse.exitCode, 2);
    EXPECT_EQ(parse.message, c.complaint + "\n" + kUsage);
  }
}

TEST(CommandLineTest, HelpPrintsTheListAndEndsWithCodeZero) {
  for (const char* help : {"-h", "--h", "-help", "--help"}) {
    // The "-version" in front shows that help still ends the parse after a valid option.
    CommandLineParse parse = ParseCommandLine("prog", {"-version", help});
    EXPECT_EQ(parse.exitCode, 0) << help;
    EXPECT_EQ(parse.message, kUsage) << help;
  }
}

}  // namespace
}  // namespace orbiq::backend::serve
