// frame-tool: reads one frame on standard input, as a frame JSON document (schema and data) or,
// for from-arrow, as an Arrow IPC file, and writes it in another form: the Arrow IPC file, frame
// JSON, the text table, the widened frame, or its time-series schema. Errors go to standard
// error with exit status 1; usage errors exit with 2, -h/--help with 0.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "core/json_writer.h"
#include "core/strings.h"
#include "data/arrow.h"
#include "data/frame.h"
#include "data/frame_json.h"
#include "data/timeseries.h"

namespace {

using orbiq::core::Error;
using namespace orbiq::data;

constexpr std::string_view kUsage =
    "usage: frame-tool COMMAND [OPTIONS] < frame.json\n"
    "Reads one frame on standard input and writes it in another form.\n"
    "commands:\n"
    "  arrow                                     write the Arrow IPC file\n"
    "  json [--include both|data|schema]         write the frame as JSON\n"
    "  from-arrow [--include both|data|schema]   read an Arrow IPC file (not JSON), write JSON\n"
    "  table [--max-fields N] [--max-rows N]     print the frame as a text table\n"
    "  wide [--fill null|previous|value=N]       widen a long time series, write JSON\n"
    "  tsschema                                  print the time-series schema as JSON\n";

// Thrown for mistakes on the command line. main catches it and calls orbiq::tools::UsageError, the
// function of the same name, so these end with status 2 and the usage text, while Fail gives
// status 1 without it.
struct UsageError {
  std::string message;
};
// Carries no data: it only unwinds from ParseOptions through Run to main, which prints the usage.
struct HelpAsked {};

// Returns the exit status so that a caller can report and leave in one statement.
int Fail(const std::string& message) {
  std::cerr << "frame-tool: " << message << "\n";
  return 1;
}

// The options after the command, as name/value pairs; every option takes a value.
std::vector<std::pair<std::string, std::string>> ParseOptions(
    const std::vector<std::string>& args, std::initializer_list<std::string_view> allowed) {
  // Keeps the order given and any repeats. Run's loops assign each pair in turn, so the last value
  // of a repeated option wins.
  std::vector<std::pair<std::string, std::string>> out;
  orbiq::tools::ArgReader reader(args);
  while (reader.Next()) {
    // Tested before the allowed list, so help also works after commands that take no options.
    if (reader.IsHelp()) throw HelpAsked{};
    if (std::find(allowed.begin(), allowed.end(), reader.Name()) == allowed.end()) {
      throw UsageError{reader.Unknown().message()};
    }
    // Read only after the name is accepted: an unknown option at the end is reported as unknown,
    // not as missing its value.
    auto value = reader.Text();
    if (!value.ok()) throw UsageError{value.error().message()};
    out.emplace_back(reader.Name(), std::move(*value));
  }
  return out;
}

int ParseCount(const std::string& name, const std::string& value) {
  auto n = orbiq::core::ParseInt64(value);
  // The bounds make the cast below lossless for a 32-bit int. Negative counts pass, in line with
  // the -1 that maxRows starts from.
  if (!n || *n < -1000000000 || *n > 1000000000) {
    throw UsageError{fmt::format("invalid value for {}: {}", name, value)};
  }
  return static_cast<int>(*n);
}

std::optional<FillMissing> ParseFill(const std::string& value) {
  if (value == "null") return FillMissing{FillModeNull, 0};
  if (value == "previous") return FillMissing{FillModePrevious, 0};
  // For "--fill=value=3" the argument reader splits at the first "=", so "value=3" arrives here
  // and substr(6) leaves "3". A number that does not parse falls through to the throw below.
  if (value.rfind("value=", 0) == 0) {
    if (auto v = orbiq::core::ParseFloat64(std::string_view(value).substr(6))) {
      return FillMissing{FillModeValue, *v};
    }
  }
  throw UsageError{fmt::format("--fill needs null, previous or value=N, got {}", value)};
}

std::string TimeSeriesSchemaJSON(const TimeSeriesSchema& s) {
  orbiq::core::JsonWriter w;
  // Writes into the same writer as the code below, so each call must come directly after the Key
  // it belongs to. An empty list becomes an empty array.
  auto indices = [&](const std::vector<size_t>& list) {
    w.BeginArray();
    for (size_t i : list) w.Uint(i);
    w.EndArray();
  };
  w.BeginObject();
  w.Key("type").String(String(s.Type));
  w.Key("timeIndex").Uint(s.TimeIndex);
  w.Key("timeIsNullable").Bool(s.TimeIsNullable);
  w.Key("valueIndices");
  indices(s.ValueIndices);
  w.Key("factorIndices");
  indices(s.FactorIndices);
  w.EndObject();
  return w.Take();
}

int Run(const std::string& command, const std::vector<std::string>& args) {
  // Options are checked before any input is read, so usage errors never wait on stdin.
  std::optional<FrameInclude> include;
  // Without the options these defaults reach StringTable unchanged.
  int maxFields = 0, maxRows = -1;
  // Stays empty without --fill, and LongToWide then receives no fill at all.
  std::optional<FillMissing> fill;
  if (command == "arrow" || command == "tsschema") {
    // Called for its checks alone: the allowed list is empty, so any argument throws.
    ParseOptions(args, {});
  } else if (command == "json" || command == "from-arrow") {
    // Has a value for exactly the two commands that dereference include further down; a new
    // command that writes through that branch must set it too.
    include = FrameIncludeAll;
    for (const auto& [name, value] : ParseOptions(args, {"--include"})) {
      if (value == "both") {
        include = FrameIncludeAll;
      } else if (value == "data") {
        include = FrameIncludeDataOnly;
      } else if (value == "schema") {
        include = FrameIncludeSchemaOnly;
      } else {
        throw UsageError{fmt::format("--include needs both, data or schema, got {}", value)};
      }
    }
  } else if (command == "table") {
    for (const auto& [name, value] : ParseOptions(args, {"--max-fields", "--max-rows"})) {
      (name == "--max-fields" ? maxFields : maxRows) = ParseCount(name, value);
    }
  } else if (command == "wide") {
    for (const auto& [name, value] : ParseOptions(args, {"--fill"})) fill = ParseFill(value);
  } else {
    throw UsageError{fmt::format("unknown command {}", command)};
  }

  // Reads all of standard input, binary bytes included. The extra parentheses around the first
  // iterator keep this from being parsed as a function declaration.
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  Frame frame;
  if (command == "from-arrow") {
    auto read = UnmarshalArrow(input);
    if (!read.ok()) return Fail(read.error().message());
    // The first star opens the result, the second the pointer in it; the frame is then moved out.
    frame = std::move(**read);
  } else if (Error err = UnmarshalJSON(input, frame)) {
    return Fail(err.message());
  }

  // The whole output is built before anything is written, so a failed conversion leaves standard
  // output empty.
  std::string out;
  if (command == "arrow") {
    auto file = MarshalArrow(frame);
    if (!file.ok()) return Fail(file.error().message());
    // Goes out byte for byte, while the JSON forms below get a closing newline.
    out = std::move(*file);
  } else if (command == "json" || command == "from-arrow") {
    auto doc = FrameToJSON(frame, *include);
    if (!doc.ok()) return Fail(doc.error().message());
    out = std::move(*doc) + "\n";
  } else if (command == "table") {
    auto table = frame.StringTable(maxFields, maxRows);
    if (!table.ok()) return Fail(table.error().message());
    out = std::move(*table);
  } else if (command == "wide") {
    auto wide = LongToWide(frame, fill);
    if (!wide.ok()) return Fail(wide.error().message());
    auto doc = FrameToJSON(**wide, FrameIncludeAll);
    if (!doc.ok()) return Fail(doc.error().message());
    out = std::move(*doc) + "\n";
  } else {
    out = TimeSeriesSchemaJSON(GetTimeSeriesSchema(frame)) + "\n";
  }
  // The explicit size matters because an Arrow file can contain zero bytes.
  std::fwrite(out.data(), 1, out.size(), stdout);
  // Flushing here, while the exit status can still change, lets a failed flush end with status 1.
  return std::fflush(stdout) == 0 ? 0 : Fail("write to standard output failed");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return orbiq::tools::UsageError("frame-tool", "no command given", kUsage);
  const std::string command = argv[1];
  // Help in place of a command is handled here, since Run would take it for an unknown command;
  // after a command, HelpAsked does the job.
  if (command == "-h" || command == "--help") return orbiq::tools::PrintUsage(kUsage);
  try {
    // With no options both pointers are equal and the vector is empty.
    return Run(command, std::vector<std::string>(argv + 2, argv + argc));
  } catch (const HelpAsked&) {
    return orbiq::tools::PrintUsage(kUsage);
  } catch (const UsageError& e) {
    return orbiq::tools::UsageError("frame-tool", e.message, kUsage);
  } catch (const std::exception& e) {
    // A misuse inside the data model must not crash the tool on odd input.
    return Fail(e.what());
  }
}
