/*
 * Checks the metric families a process collector produces, first against a made-up proc tree with
 * known numbers and then against the running test process. The fixture writes the tree for process
 * 42 under the test temp directory, and collect() turns one collection into a map by family name
 * that the tests read through value(). The damage cases rebuild the tree, spoil one part of it and
 * compare the names that remain.
 */
#include "observability/metrics/process_collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>

namespace orbiq::observability::metrics {
namespace {

namespace fs = std::filesystem;

// A later family replaces an earlier one of the same name, so the map's size counts distinct
// names. Iteration is in sorted order, which the name lists compared below rely on.
std::map<std::string, MetricFamily> collect(const ProcessCollector& collector) {
  std::vector<MetricFamily> out;
  collector.Collect(out);
  std::map<std::string, MetricFamily> byName;
  for (auto& f : out) byName[f.Name] = f;
  return byName;
}

double value(const std::map<std::string, MetricFamily>& families, const std::string& name) {
  auto it = families.find(name);
  // A family with no sample or with several fails just as an absent one does. The failure is
  // non-fatal and -1 comes back, so the remaining checks still run.
  if (it == families.end() || it->second.Metrics.size() != 1) {
    ADD_FAILURE() << name << " missing";
    return -1;
  }
  return it->second.Metrics[0].Value;
}

// A proc tree for process 42: stat with a command name holding spaces and parentheses, three
// open descriptors, and limits in the kernel's column layout.
class ProcessCollectorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at once out of each other's trees. The old tree
    // is removed first because one test calls SetUp() again to undo its damage.
    root_ = fs::path(::testing::TempDir()) / ("proc-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "42" / "fd");
    for (const char* fd : {"0", "1", "2"}) write("42/fd/" + std::string(fd), "");
    write("stat", "cpu  1 2 3\nbtime 1700000000\nprocesses 9\n");
    // The command name itself holds a ')', so the fields can be counted only from the last one.
    // Among them are 250 and 125 (user and system ticks), 12345 (start, in ticks after boot),
    // 104857600 (virtual bytes) and 2560 (resident pages).
    write("42/stat",
          "42 (my (odd) proc) S 1 42 42 0 -1 4194560 100 0 0 0 250 125 0 0 20 0 4 0 "
          "12345 104857600 2560 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n");
    write("42/limits",
          "Limit                     Soft Limit           Hard Limit           Units     \n"
          "Max cpu time              unlimited            unlimited            seconds   \n"
          "Max open files            1024                 524288               files     \n"
          "Max address space         unlimited            unlimited            bytes     \n");
  }
  void TearDown() override { fs::remove_all(root_); }

  // The parent directory must exist already, and old contents are replaced. The temporary stream
  // closes at the end of the statement, so the text is in the file before a collector reads it.
  void write(const std::string& relative, const std::string& text) {
    std::ofstream(root_ / relative) << text;
  }

  fs::path root_;
};

TEST_F(ProcessCollectorFixture, ReadsEveryFamily) {
  ProcessCollector collector(root_.string(), "42");
  auto families = collect(collector);
  // Asserted before the lookups because families[...] would insert an empty family for a missing
  // name.
  ASSERT_EQ(families.size(), 7u);
  EXPECT_EQ(value(families, "process_cpu_seconds_total"), 3.75);  // (250 + 125) / 100
  EXPECT_EQ(families["process_cpu_seconds_total"].Type, MetricType::Counter);
  EXPECT_EQ(families["process_cpu_seconds_total"].Help,
            "Total user and system CPU time spent in seconds.");
  EXPECT_EQ(value(families, "process_open_fds"), 3);
  EXPECT_EQ(families["process_open_fds"].Help, "Number of open file descriptors.");
  // The soft limit, not the hard one of 524288.
  EXPECT_EQ(value(families, "process_max_fds"), 1024);
  EXPECT_EQ(families["process_max_fds"].Help, "Maximum number of open file descriptors.");
  EXPECT_EQ(value(families, "process_virtual_memory_bytes"), 104857600);
  EXPECT_EQ(families["process_virtual_memory_bytes"].Help, "Virtual memory size in bytes.");
  // "unlimited" is reported as the largest unsigned 64-bit number, which as a double rounds to
  // 2^64.
  EXPECT_EQ(value(families, "process_virtual_memory_max_bytes"), 18446744073709551615.0);
  EXPECT_EQ(families["process_virtual_memory_max_bytes"].Help,
            "Maximum amount of virtual memory available in bytes.");
  // The kernel counts resident memory in pages: with 4096-byte pages, 2560 of them are 10485760
  // bytes.
  EXPECT_EQ(value(families, "process_resident_memory_bytes"), 2560.0 * sysconf(_SC_PAGESIZE));
  EXPECT_EQ(families["process_resident_memory_bytes"].Help, "Resident memory size in bytes.");
  // Boot time plus start ticks: 1700000000 + 12345 / 100.
  EXPECT_EQ(value(families, "process_start_time_seconds"), 1700000123.45);
  EXPECT_EQ(families["process_start_time_seconds"].Help,
            "Start time of the process since unix epoch in seconds.");
  for (const auto& [name, family] : families) {
    if (name != "process_cpu_seconds_total") {
      EXPECT_EQ(family.Type, MetricType::Gauge) << name;
    }
  }
}

TEST_F(ProcessCollectorFixture, LeavesOutWhatItCannotRead) {
  struct Case {
    std::string damage;  // file removed or overwritten
    std::string text;    // empty: remove
    // In alphabetical order, as the names come out of a map.
    std::vector<std::string> want;
  };
  // Without a complete 42/stat, the CPU, start time, virtual and resident memory families go
  // together. A stat without btime costs the start time alone, and 42/limits carries both
  // maximums.
  for (const Case& c : {
           Case{"42/stat",
                "",
                {"process_max_fds", "process_open_fds", "process_virtual_memory_max_bytes"}},
           Case{"42/stat",
                "42 (truncated) S 1 2",
                {"process_max_fds", "process_open_fds", "process_virtual_memory_max_bytes"}},
           Case{"stat",
                "cpu 1\n",
                {"process_cpu_seconds_total", "process_max_fds", "process_open_fds",
                 "process_resident_memory_bytes", "process_virtual_memory_bytes",
                 "process_virtual_memory_max_bytes"}},
           Case{"42/limits",
                "",
                {"process_cpu_seconds_total", "process_open_fds", "process_resident_memory_bytes",
                 "process_start_time_seconds", "process_virtual_memory_bytes"}},
           Case{"42/limits",
                "Max open files            lots   x\n",
                {"process_cpu_seconds_total", "process_open_fds", "process_resident_memory_bytes",
                 "process_start_time_seconds", "process_virtual_memory_bytes"}},
           Case{"42/fd",
                "",
                {"process_cpu_seconds_total", "process_max_fds", "process_resident_memory_bytes",
                 "process_start_time_seconds", "process_virtual_memory_bytes",
                 "process_virtual_memory_max_bytes"}},
       }) {
    // Undoes the previous case's damage, so that the cases do not add up.
    SetUp();
    if (c.text.empty()) {
      // Recursive, because 42/fd is a directory with entries.
      fs::remove_all(root_ / c.damage);
    } else {
      write(c.damage, c.text);
    }
    std::vector<std::string> got;
    for (const auto& [name, family] : collect(ProcessCollector(root_.string(), "42"))) {
      got.push_back(name);
    }
    EXPECT_EQ(got, c.want) << c.damage << " " << c.text;
  }
  // The tree's stat still gives a boot time, but that alone yields no family.
  EXPECT_EQ(collect(ProcessCollector(root_.string(), "7")).size(), 0u);  // no such process
}

TEST(ProcessCollectorTest, ReadsThisProcess) {
  auto families = collect(ProcessCollector());
  ASSERT_EQ(families.size(), 7u);
  EXPECT_GT(value(families, "process_open_fds"), 2);
  EXPECT_GT(value(families, "process_max_fds"), 0);
  EXPECT_GT(value(families, "process_resident_memory_bytes"), 0);
  EXPECT_GE(value(families, "process_virtual_memory_bytes"),
            value(families, "process_resident_memory_bytes"));
  double start = value(families, "process_start_time_seconds");
  // std::time drops the fraction of a second, which the start time keeps, hence the second of
  // slack. The lower bound assumes that the test process is less than an hour old.
  EXPECT_LE(start, static_cast<double>(std::time(nullptr)) + 1);
  EXPECT_GT(start, static_cast<double>(std::time(nullptr)) - 3600);
}

}  // namespace
}  // namespace orbiq::observability::metrics
