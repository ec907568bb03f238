/*
 * Scans the arguments from left to right against one table of switches, whose rows hold a name, a
 * help text and a pointer to the boolean that the switch sets. The same table therefore drives the
 * lookup, the assignment and the usage text. A complaint or a help request ends the scan with an
 * exit code and a message in the result; nothing here prints or exits.
 */
#include "backend/serve/plugin_options.h"

#include <array>

#include "core/strings.h"

namespace orbiq::backend::serve {

namespace {

struct OptionDef {
  std::string_view name;
  std::string_view help;
  bool CommandLineOptions::*field;
};

// In name order, as the option list shows them.
constexpr std::array<OptionDef, 3> kOptions = {{
    {"buildinfo", "print build info and exit", &CommandLineOptions::BuildInfo},
    {"standalone", "should this run standalone", &CommandLineOptions::Standalone},
    {"version", "print version and exit", &CommandLineOptions::Version},
}};

const OptionDef* findOption(std::string_view name) {
  for (const OptionDef& option : kOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

std::optional<bool> parseBool(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

// Options set before the bad one stay in the result: "-version -bogus" gives Version true together
// with exit code 2.
CommandLineParse fail(CommandLineParse parse, std::string_view program, std::string complaint) {
  parse.exitCode = 2;
  parse.message = std::move(complaint) + "\n" + CommandLineUsage(program);
  return parse;
}

}  // namespace

std::string CommandLineUsage(std::string_view program) {
  std::string usage = "Usage of " + std::string(program) + ":\n";
  for (const OptionDef& option : kOptions) {
    usage += "  -" + std::string(option.name) + "\n    \t" + std::string(option.help) + "\n";
  }
  return usage;
}

CommandLineParse ParseCommandLine(std::string_view program, const std::vector<std::string>& args) {
  CommandLineParse parse;
  for (const std::string& arg : args) {
    if (arg.size() < 2 || arg[0] != '-') break;  // the first non-option ends the options
    const size_t hyphens = arg[1] == '-' ? 2 : 1;
    if (hyphens == 2 && arg.size() == 2) break;  // "--"
    std::string_view body = std::string_view(arg).substr(hyphens);
    // "---x" leaves "-x" here and "-=x" leaves "=x"; neither holds a usable name.
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      return fail(std::move(parse), program, "bad flag syntax: " + arg);
    }
    std::string_view name = body;
    // Empty only when there is no "=": "-version" means true, while "-version=" hands parseBool an
    // empty text and ends in a complaint.
    std::optional<std::string_view> value;
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
    }
    const OptionDef* option = findOption(name);
    if (option == nullptr) {
      // Reached only after the table has no such name; a value, as in "-help=x", is ignored.
      if (name == "h" || name == "help") {
        parse.exitCode = 0;
        parse.message = CommandLineUsage(program);
        return parse;
      }
      return fail(std::move(parse), program,
                  "flag provided but not defined: -" + std::string(name));
    }
    std::optional<bool> on = value ? parseBool(*value) : true;
    if (!on) {
      return fail(std::move(parse), program,
                  "invalid boolean value " + core::Quote(*value) + " for -" + std::string(name) +
                      ": parse error");
    }
    // A repeated option overwrites the earlier one, so "-version -version=false" ends as false.
    parse.options.*option->field = *on;
  }
  return parse;
}

}  // namespace orbiq::backend::serve
