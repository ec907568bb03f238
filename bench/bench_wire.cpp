// The wire side of a query response and of start-up. BM_ConvertQueryDataResponse converts a
// response holding one 1,000,000-row frame (time, nullable float64, int64, 16-byte strings) to
// the wire message; BM_MarshalArrowOnly encodes the same frame: their ratio is what the
// conversion adds to the encoding (the file bytes are moved, not copied). BM_HandshakeLatency
// measures from exec of the test plugin server to its handshake line (see the median).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/convert/to_protobuf.h"
#include "data/arrow.h"
#include "data/field.h"
#include "data/frame.h"

// Times the encoding of a frame, the conversion of a response around it, and the start of a child
// process. The first two take the same frame from benchFrame and report its encoded size under one
// counter, so their figures compare directly. The third shares nothing with them: it prepares a
// temporary directory and an environment once, then per iteration spawns the server, reads its
// stdout to the first newline, kills and reaps it, and deletes the socket named in that line.
extern char** environ;

namespace {

using namespace orbiq;

constexpr size_t kRows = 1000000;

// Built on the first call and kept for the whole process. Callers get the same object, so changing
// it would change what the other benchmark encodes. Both call it before their loop, which keeps
// the building out of the measured time.
std::shared_ptr<data::Frame> benchFrame() {
  static const std::shared_ptr<data::Frame> frame = [] {
    std::vector<data::Time> times(kRows);
    std::vector<std::optional<double>> values(kRows);
    std::vector<int64_t> counts(kRows);
    std::vector<std::string> texts(kRows);
    const int64_t start = 1700000000000000000;
    for (size_t i = 0; i < kRows; ++i) {
      times[i] = data::Time::FromUnixNanos(start + static_cast<int64_t>(i) * 1000000000);
      // Rows 3, 13, 23 and so on stay null, 100,000 in all; row 4 holds 1.0.
      if (i % 10 != 3) values[i] = static_cast<double>(i) * 0.25;
      // The last value is 7,918,992,081, past the 32-bit range.
      counts[i] = static_cast<int64_t>(i * 7919);
      // "host-" and 11 padded digits make 16 characters plus the terminator; row 42 gives
      // host-00000000042.
      char text[17];
      std::snprintf(text, sizeof text, "host-%011zu", i);
      texts[i] = text;
    }
    auto f = data::NewFrame("bench", {data::NewField("time", std::nullopt, std::move(times)),
                                      data::NewField("value", std::nullopt, std::move(values)),
                                      data::NewField("count", std::nullopt, std::move(counts)),
                                      data::NewField("host", std::nullopt, std::move(texts))});
    f->RefID = "A";  // as the conversion would set it, so both benchmarks encode the same frame
    return f;
  }();
  return frame;
}

void BM_MarshalArrowOnly(benchmark::State& state) {
  auto frame = benchFrame();
  size_t bytes = 0;
  for (auto _ : state) {
    auto file = data::MarshalArrow(*frame);
    if (!file.ok()) state.SkipWithError(file.error().message().c_str());
    // Overwritten, not summed, on each pass; the multiplication by the iteration count below gives
    // the total.
    bytes = file->size();
    benchmark::DoNotOptimize(file->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MarshalArrowOnly)->Unit(benchmark::kMillisecond);

void BM_ConvertQueryDataResponse(benchmark::State& state) {
  backend::QueryDataResponse resp;
  resp.Responses["A"].Frames = {benchFrame()};
  size_t bytes = 0;
  for (auto _ : state) {
    auto msg = backend::convert::ConvertToProtobuf::QueryDataResponse(resp);
    if (!msg.ok()) state.SkipWithError(msg.error().message().c_str());
    bytes = msg->responses().at("A").frames(0).size();
    benchmark::DoNotOptimize(msg->responses().at("A").frames(0).data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ConvertQueryDataResponse)->Unit(benchmark::kMillisecond);

// The environment variable wins. Otherwise a binary at /b/bench/x leads to
// /b/tests/backend/grpcplugin/plugin-test-server.
std::string testServerPath() {
  if (const char* path = std::getenv("ORBIQ_PLUGIN_TEST_SERVER")) return path;
  auto exe = std::filesystem::read_symlink("/proc/self/exe");
  return (exe.parent_path().parent_path() / "tests/backend/grpcplugin/plugin-test-server").string();
}

// One start of the test server, ended by its pid once its handshake line has arrived.
void BM_HandshakeLatency(benchmark::State& state) {
  const std::string server = testServerPath();
  if (!std::filesystem::exists(server)) {
    state.SkipWithError(("build plugin-test-server first: " + server + " is missing").c_str());
    return;
  }
  // A writable array, because mkdtemp replaces the X characters in place.
  char dirTemplate[] = "/tmp/orbiq-bench-wire-XXXXXX";
  if (::mkdtemp(dirTemplate) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string tmpdir = dirTemplate;
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
  envStrings.push_back("orbiq_plugin_type=datasource");
  envStrings.push_back("PLUGIN_PROTOCOL_VERSIONS=2");
  envStrings.push_back("TMPDIR=" + tmpdir);
  // Pointers are taken only after the last push_back, since a growing envStrings would move its
  // strings and leave them dangling.
  std::vector<char*> env;
  for (auto& s : envStrings) env.push_back(s.data());
  env.push_back(nullptr);
  int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);

  for (auto _ : state) {
    int out[2];
    // Close-on-exec keeps the child from inheriting these descriptors; the dup2 onto stdout clears
    // the flag for that copy alone.
    if (::pipe2(out, O_CLOEXEC) != 0) {
      state.SkipWithError("pipe failed");
      // Leaves the loop instead of returning, so that the cleanup after it still runs.
      break;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, devNull, STDERR_FILENO);
    char* argv[] = {const_cast<char*>(server.c_str()), nullptr};
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawn(&pid, server.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      state.SkipWithError("posix_spawn failed");
      break;
    }
    std::string line;
    // Ends at end of file too, so a server that exits early yields a partial line instead of a
    // hang. That needs the parent's write end closed first.
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    ::close(out[0]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Killed before it could remove its socket.
    const size_t field = line.find("|unix|");
    if (field == std::string::npos) {
      state.SkipWithError(("no handshake line: " + line).c_str());
      break;
    }
    // Skips the six characters of the marker: "a|b|unix|/tmp/s|c" leaves "/tmp/s|c", and the next
    // bar cuts it to "/tmp/s".
    const std::string rest = line.substr(field + 6);
    std::filesystem::remove(rest.substr(0, rest.find('|')));
  }
  ::close(devNull);
  std::filesystem::remove_all(tmpdir);
}
// Each repetition is one start, timed by the SetIterationTime call. With 31 of them, the median is
// a measured start, not a mean of two.
BENCHMARK(BM_HandshakeLatency)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(31)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
