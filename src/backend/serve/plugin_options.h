// The plugin's command-line options: "buildinfo", "version" and "standalone", each a boolean
// written with one or two leading hyphens ("-version", "--version", "-version=false"). Parsing
// stops at the first argument that is not an option and after "--". The start-up parses them
// once, into its StartupConfig, from the arguments main received. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbiq::backend::serve {

struct CommandLineOptions {
  bool BuildInfo = false;   // print build info and exit
  bool Version = false;     // print version and exit
  bool Standalone = false;  // should this run standalone
};

struct CommandLineParse {
  CommandLineOptions options;
  // Set when the process should end: 2 after a complaint, 0 after "-h" / "-help".
  std::optional<int> exitCode;
  // For standard error: the complaint and the option list, or the list alone.
  std::string message;
};

// `args` are the arguments after the program name; `program` names it in the option list.
CommandLineParse ParseCommandLine(std::string_view program, const std::vector<std::string>& args);

// "Usage of <program>:" followed by every option and its help text.
std::string CommandLineUsage(std::string_view program);

}  // namespace orbiq::backend::serve
