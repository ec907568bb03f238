/*
 * Reads the proc files anew on each collection and turns them into one-sample metric families.
 * Small parsers return an optional, and an empty optional travels unchanged through the unit
 * conversions to add(), which then appends nothing. So one unreadable source costs only the
 * families that depend on it: CPU, memory and start time share one parse of the stat file, both
 * limits share one read of the limits file, and the descriptor count stands alone.
 */
#include "observability/metrics/process_collector.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "core/strings.h"

namespace orbiq::observability::metrics {
namespace {

// The kernel reports times in /proc in USER_HZ, fixed at 100 for user space.
constexpr double kTicksPerSecond = 100;

// Describe() and Collect() share these constants, because the registry fails a whole gathering
// when a collected name was not described.
constexpr const char* kCPUName = "process_cpu_seconds_total";
constexpr const char* kOpenFDsName = "process_open_fds";
constexpr const char* kMaxFDsName = "process_max_fds";
constexpr const char* kVirtualName = "process_virtual_memory_bytes";
constexpr const char* kVirtualMaxName = "process_virtual_memory_max_bytes";
constexpr const char* kResidentName = "process_resident_memory_bytes";
constexpr const char* kStartTimeName = "process_start_time_seconds";

// Returns the whole text, or nullopt when the file cannot be opened or the stream reports a read
// error.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

// Refuses negative numbers as well as text that does not parse. Values above 2^53 may be rounded
// by the conversion to double.
std::optional<double> parseUnsigned(std::string_view text) {
  std::optional<int64_t> value = core::ParseInt64(text);
  if (!value || *value < 0) return std::nullopt;
  return static_cast<double>(*value);
}

// The fields of /proc/<pid>/stat this collector uses.
struct Stat {
  double cpuTicks;    // utime + stime
  double startTicks;  // after boot
  double virtualBytes;
  double residentPages;
};

// The command name (field 2) is in parentheses and may itself hold spaces and parentheses, so
// the fields are counted from the last ')'.
std::optional<Stat> parseStat(const std::string& text) {
  size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // What follows the last ')' starts at field 3, so field n lands at index n - 3: utime, field 14,
  // is fields[11], and rss, field 24, is fields[21].
  std::istringstream in(text.substr(close + 1));
  std::vector<std::string> fields;  // fields[0] is field 3 (state)
  for (std::string field; in >> field;) fields.push_back(field);
  // The highest index read below is 21, so at least 22 fields must be present.
  if (fields.size() < 22) return std::nullopt;
  auto utime = parseUnsigned(fields[11]);
  auto stime = parseUnsigned(fields[12]);
  auto start = parseUnsigned(fields[19]);
  auto vsize = parseUnsigned(fields[20]);
  auto rss = parseUnsigned(fields[21]);
  if (!utime || !stime || !start || !vsize || !rss) return std::nullopt;
  return Stat{*utime + *stime, *start, *vsize, *rss};
}

std::optional<double> bootTime(const std::string& systemStat) {
  std::ifstream in(systemStat);
  for (std::string line; std::getline(in, line);) {
    // The trailing space in the prefix makes it match the whole key, and 6 is the length of that
    // prefix.
    if (line.rfind("btime ", 0) == 0) return parseUnsigned(line.substr(6));
  }
  return std::nullopt;
}

// The soft limit of one row of /proc/<pid>/limits, whose columns are separated by runs of at
// least two spaces. "unlimited" reads as the largest 64-bit value, as the kernel stores it.
std::optional<double> softLimit(const std::string& limits, std::string_view row) {
  std::istringstream in(limits);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(row, 0) != 0) continue;
    size_t start = line.find_first_not_of(' ', row.size());
    // A gap of at least two spaces proves that `row` is the full label and not the start of a
    // longer one. For "Max open files", 14 characters long, the value must start at column 16 or
    // later.
    if (start == std::string::npos || start < row.size() + 2) return std::nullopt;
    std::string value = line.substr(start, line.find(' ', start) - start);
    // As a double this rounds up to 2^64, 18446744073709551616.
    if (value == "unlimited") return static_cast<double>(std::numeric_limits<uint64_t>::max());
    return parseUnsigned(value);
  }
  return std::nullopt;
}

std::optional<double> openFDs(const std::string& dir) {
  std::error_code ec;
  // The error_code overload reports a directory that cannot be opened through `ec` instead of
  // throwing. The iterator skips "." and "..", so each entry counted is a descriptor.
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  double count = 0;
  for (const auto& entry : it) {
    (void)entry;
    count++;
  }
  return count;
}

void add(std::vector<MetricFamily>& out, const char* name, const char* help, MetricType type,
         std::optional<double> value) {
  // This is the one place where a missing value turns into a missing family rather than a
  // misleading zero.
  if (!value) return;
  MetricFamily family;
  family.Name = name;
  family.Help = help;
  family.Type = type;
  family.Metrics.push_back(Metric{.Value = *value});
  out.push_back(std::move(family));
}

}  // namespace

ProcessCollector::ProcessCollector(std::string procRoot, std::string pid)
    : processDir_(procRoot + "/" + pid), systemStat_(procRoot + "/stat") {}

std::vector<std::string> ProcessCollector::Describe() const {
  return {kCPUName,        kOpenFDsName,  kMaxFDsName,   kVirtualName,
          kVirtualMaxName, kResidentName, kStartTimeName};
}

void ProcessCollector::Collect(std::vector<MetricFamily>& out) const {
  std::optional<Stat> stat;
  if (auto text = readFile(processDir_ + "/stat")) stat = parseStat(*text);
  std::optional<std::string> limits = readFile(processDir_ + "/limits");
  const auto limit = [&](std::string_view row) {
    return limits ? softLimit(*limits, row) : std::nullopt;
  };
  std::optional<double> startTime;
  if (stat) {
    // The kernel gives the start in ticks after boot, so both files are needed: a boot time of
    // 1700000000 and 250 ticks give 1700000002.5.
    if (auto boot = bootTime(systemStat_)) startTime = *boot + stat->startTicks / kTicksPerSecond;
  }
  std::optional<double> cpu, virtualBytes, residentBytes;
  if (stat) {
    cpu = stat->cpuTicks / kTicksPerSecond;
    virtualBytes = stat->virtualBytes;
    // The stat file counts resident memory in pages but virtual memory in bytes, so only this
    // value is scaled: 100 pages of 4096 bytes give 409600.
    residentBytes = stat->residentPages * static_cast<double>(sysconf(_SC_PAGESIZE));
  }

  add(out, kCPUName, "Total user and system CPU time spent in seconds.", MetricType::Counter, cpu);
  add(out, kOpenFDsName, "Number of open file descriptors.", MetricType::Gauge,
      openFDs(processDir_ + "/fd"));
  add(out, kMaxFDsName, "Maximum number of open file descriptors.", MetricType::Gauge,
      limit("Max open files"));
  add(out, kVirtualName, "Virtual memory size in bytes.", MetricType::Gauge, virtualBytes);
  add(out, kVirtualMaxName, "Maximum amount of virtual memory available in bytes.",
      MetricType::Gauge, limit("Max address space"));
  add(out, kResidentName, "Resident memory size in bytes.", MetricType::Gauge, residentBytes);
  add(out, kStartTimeName, "Start time of the process since unix epoch in seconds.",
      MetricType::Gauge, startTime);
}

}  // namespace orbiq::observability::metrics
