// The plugin end to end: every case runs through the real plugin process over its Unix socket,
// started as the host starts it, each beside its floor in the same run.
//   BM_EndToEndQuery/<db>      the 1,000,000-row benchmark table as one table frame through
//                              QueryData, decoded by the client, three times in one plugin process;
//                              plugin_peak_rss_bytes is the plugin's peak resident size during the
//                              query, plugin_rss_before_bytes its resident size before it (the
//                              data source warm), peak_over_target the peak over
//                              2.5 x arrow_bytes + 25 MiB,
//                              plugin_cpu_seconds its CPU time per query (also for BM_SmallQuery)
//   BM_EndToEndQuery/<db>/<driver option>  the same with the driver told otherwise how to fetch
//                              (sqlite/step_api: StepAPI=1; postgres/whole_result:
//                              UseDeclareFetch=0; mariadb/no_cache: OPTION=1048576 (NO_CACHE) with
//                              FORWARDONLY=1), to tell the
//                              driver's memory from the path's
//   BM_RawOdbcBlockFetch/<db>  plain C ODBC on the same table: column-wise binding, 1024-row
//                              blocks, every cell read (raw_odbc.h)
//   BM_SmallQuery/<db>         a one-row SELECT 1 through QueryData, sequential calls
//   BM_OdbcSelectOne/<db>      SELECT 1 through the database layer: the database's own share
//   BM_SmallQueryParallel      SELECT 1 on SQLite from 1 and from 16 client threads at once on one
//                              channel (one connection, as the host keeps), to one plugin: items
//                              per second is the rate of all threads together
//   BM_CheckHealth             a health check of the SQLite data source (a ping of its warm pool)
//   BM_SmallCallsPaired        the small SQLite cases and their floors in alternating blocks, with
//                              the ratios (BM_SmallQuery - BM_OdbcSelectOne) / BM_GrpcEcho and
//                              BM_CheckHealth / BM_GrpcEcho as counters
//   BM_GrpcEcho                the same request answered with a response of the same size by a
//                              bare C++ gRPC server in a process of its own, on a Unix socket
//   BM_GrpcEchoParallel        the same from 1 and from 16 client threads at once on one channel
//   BM_Handshake               exec of the plugin to its handshake line (see the median), with
//                              idle_rss_bytes, the plugin's resident size once it is up
// <db> is sqlite (a file beside this binary), postgres (the ORBIQ_PG_* cluster) and mariadb (the
// ORBIQ_MARIADB_* server); a database whose variables are unset is skipped. With CI=true a
// skipped database or a case that fails makes the binary fail.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/server_builder.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_tables.h"
#include "data/arrow.h"
#include "pluginv2/backend.grpc.pb.h"
#include "pluginv2/grpc_controller.grpc.pb.h"
#include "raw_odbc.h"

extern char** environ;

namespace {

using namespace orbiq;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path selfPath() { return fs::read_symlink("/proc/self/exe"); }

// Whether a case failed or a database was skipped: with CI=true the binary then fails.
bool& somethingSkipped() {
  static bool skipped = false;
  return skipped;
}

void skip(benchmark::State& state, const std::string& why) {
  somethingSkipped() = true;
  state.SkipWithError(why.c_str());
}

std::string pluginPath() {
  if (const char* path = std::getenv("ORBIQ_PLUGIN_EXECUTABLE")) return path;
  return (selfPath().parent_path().parent_path() / "plugin" / "orbiq-odbc-datasource").string();
}

// A field of /proc/<pid>/status in bytes ("VmRSS", "VmHWM"), or -1.
int64_t statusBytes(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1)) * 1024;
  }
  return -1;
}

// User plus system CPU seconds the process has used so far.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name, which is in parentheses and may hold spaces.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field && i <= 15; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Starts VmHWM over from the current resident size, so that it shows the peak of what follows.
void resetPeakRss(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

// A child process with the host's handshake environment: its handshake line read from standard
// output, standard error into a log file. Killed with the bench if the bench dies first.
class Child {
 public:
  // `orderly`: the child serves plugin.GRPCController/Shutdown, else it is killed at the end.
  static std::unique_ptr<Child> Start(const std::vector<std::string>& argv, const std::string& log,
                                      bool orderly, std::string& error) {
    char dirTemplate[] = "/tmp/orbiq-bench-e2e-XXXXXX";
    if (::mkdtemp(dirTemplate) == nullptr) {
      error = "mkdtemp failed";
      return nullptr;
    }
    std::unique_ptr<Child> child(new Child(dirTemplate));
    child->orderly_ = orderly;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string text = *e;
      if (text.rfind("TMPDIR=", 0) != 0 && text.rfind("PLUGIN_", 0) != 0) env.push_back(text);
    }
    env.push_back("orbiq_plugin_type=datasource");
    env.push_back("PLUGIN_PROTOCOL_VERSIONS=2");
    env.push_back("TMPDIR=" + child->tmpdir_);
    std::vector<char*> envp, args;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto& s : argCopy) args.push_back(s.data());
    args.push_back(nullptr);

    int out[2];
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (logFd < 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      error = "pipe or log file failed";
      return nullptr;
    }
    const auto start = Clock::now();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(logFd, STDERR_FILENO);
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(logFd);
    if (pid < 0) {
      ::close(out[0]);
      error = "fork failed";
      return nullptr;
    }
    child->pid_ = pid;
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    child->handshakeSeconds_ = std::chrono::duration<double>(Clock::now() - start).count();
    child->stdout_ = out[0];
    const size_t field = line.find("|unix|");
    if (field == std::string::npos) {
      error = "no handshake line from " + argv[0] + " (\"" + line + "\"); see " + log;
      return nullptr;
    }
    const std::string rest = line.substr(field + 6);
    child->socket_ = rest.substr(0, rest.find('|'));
    grpc::ChannelArguments channelArgs;
    channelArgs.SetMaxReceiveMessageSize(-1);
    child->channel_ = grpc::CreateCustomChannel("unix:" + child->socket_,
                                                grpc::InsecureChannelCredentials(), channelArgs);
    return child;
  }

  ~Child() {
    if (pid_ > 0 && orderly_) {
      // The orderly end first; a child that does not take it is killed.
      grpc::ClientContext ctx;
      ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(2));
      plugin::Empty request, response;
      plugin::GRPCController::NewStub(channel_)->Shutdown(&ctx, request, &response);
    }
    if (pid_ > 0 && !(orderly_ && waitFor(std::chrono::seconds(5)))) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
    std::error_code ignored;
    fs::remove_all(tmpdir_, ignored);
  }

  pid_t Pid() const { return pid_; }
  double HandshakeSeconds() const { return handshakeSeconds_; }
  const std::shared_ptr<grpc::Channel>& Channel() const { return channel_; }

 private:
  explicit Child(std::string tmpdir) : tmpdir_(std::move(tmpdir)) {}
  bool waitFor(std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::string tmpdir_;
  bool orderly_ = true;
  pid_t pid_ = -1;
  int stdout_ = -1;
  double handshakeSeconds_ = 0;
  std::string socket_;
  std::shared_ptr<grpc::Channel> channel_;
};

std::string pluginLog() { return (selfPath().parent_path() / "bench_e2e.plugin.log").string(); }

// One plugin process per database, which every case of that database shares: started on first
// use and shut down at the end of main, so that one database's caches never count in another's
// figures.
std::map<std::string, std::unique_ptr<Child>>& sharedPlugins() {
  static std::map<std::string, std::unique_ptr<Child>> plugins;
  return plugins;
}

Child* plugin(benchmark::State& state, const std::string& database = "sqlite") {
  auto& p = sharedPlugins()[database];
  if (!p) {
    std::string error;
    p = Child::Start({pluginPath()}, pluginLog(), true, error);
    if (!p) skip(state, error);
  }
  return p.get();
}

// What the host sends for one data source: its settings JSON and secure values.
struct DataSource {
  std::string jsonData;
  std::map<std::string, std::string> secure;
  int64_t id = 0;
};

// A settings list entry of the data-source JSON.
std::string setting(const std::string& name, const std::string& value) {
  return R"({"name":")" + name + R"(","value":")" + value + R"("})";
}

// Settings JSON of `driver` with these entries and the password as a secure value.
std::string settingsJSON(const std::string& driver, const std::vector<std::string>& entries,
                         bool password) {
  std::string json = R"({"driver":")" + driver + R"(","timeout":"10","settings":[)";
  for (const std::string& entry : entries) json += entry + ",";
  if (password) json += R"({"name":"Pwd","secure":true},)";
  json.back() = ']';
  return json + "}";
}

// `extra` settings entries name driver options beyond those of the floor's connection string.
DataSource sqliteSource(int64_t id = 1, const std::vector<std::string>& extra = {}) {
  const std::string db = (selfPath().parent_path() / "bench_odbc.sqlite").string();
  std::vector<std::string> entries = {setting("Database", db)};
  entries.insert(entries.end(), extra.begin(), extra.end());
  return {settingsJSON("SQLite3", entries, false), {}, id};
}

// The PostgreSQL cluster as the host would name it, the password as a secure value. The plugin
// adds its psqlODBC fetch defaults (UseDeclareFetch=1;Fetch=10000) to it, as to the floors'
// connection string; `extra` entries name driver options beyond those.
DataSource postgresSource(int64_t id = 2, const std::vector<std::string>& extra = {}) {
  using bench::Env;
  std::vector<std::string> entries = {setting("Server", Env("ORBIQ_PG_HOST")),
                                      setting("Port", Env("ORBIQ_PG_PORT")),
                                      setting("Database", Env("ORBIQ_PG_DATABASE")),
                                      setting("Uid", Env("ORBIQ_PG_USER")),
                                      setting("CommLog", "0"),
                                      setting("Debug", "0")};
  entries.insert(entries.end(), extra.begin(), extra.end());
  return {
      settingsJSON("PostgreSQL Unicode", entries, true), {{"Pwd", Env("ORBIQ_PG_PASSWORD")}}, id};
}

DataSource mariadbSource(int64_t id = 3, const std::vector<std::string>& extra = {}) {
  using bench::Env;
  std::vector<std::string> entries = {setting("Server", Env("ORBIQ_MARIADB_HOST")),
                                      setting("Port", Env("ORBIQ_MARIADB_PORT")),
                                      setting("Database", Env("ORBIQ_MARIADB_DATABASE")),
                                      setting("Uid", Env("ORBIQ_MARIADB_USER"))};
  entries.insert(entries.end(), extra.begin(), extra.end());
  return {
      settingsJSON("MariaDB Unicode", entries, true), {{"Pwd", Env("ORBIQ_MARIADB_PASSWORD")}}, id};
}

pluginv2::PluginContext pluginContext(const DataSource& source) {
  pluginv2::PluginContext ctx;
  ctx.set_orgid(1);
  ctx.set_pluginid("orbiq-odbc-datasource");
  auto& ds = *ctx.mutable_datasourceinstancesettings();
  ds.set_id(source.id);
  ds.set_uid("bench-" + std::to_string(source.id));
  ds.set_jsondata(source.jsonData);
  ds.set_lastupdatedms(1700000000000);
  for (const auto& [k, v] : source.secure) (*ds.mutable_decryptedsecurejsondata())[k] = v;
  return ctx;
}

pluginv2::QueryDataRequest tableQuery(const DataSource& source, const std::string& sql) {
  pluginv2::QueryDataRequest request;
  *request.mutable_plugincontext() = pluginContext(source);
  pluginv2::DataQuery& q = *request.add_queries();
  q.set_refid("A");
  std::string json = R"({"format":1,"rawSql":")" + sql + R"("})";
  q.set_json(json);
  q.mutable_timerange()->set_fromepochms(1700000000000);
  q.mutable_timerange()->set_toepochms(1700003600000);
  return request;
}

// The data source's instance is built (and its pool connected) before anything is timed.
bool warmUp(benchmark::State& state, Child& p, const DataSource& source) {
  grpc::ClientContext ctx;
  pluginv2::CheckHealthRequest request;
  *request.mutable_plugincontext() = pluginContext(source);
  pluginv2::CheckHealthResponse response;
  const grpc::Status status =
      pluginv2::Diagnostics::NewStub(p.Channel())->CheckHealth(&ctx, request, &response);
  if (!status.ok() || response.status() != pluginv2::CheckHealthResponse::OK) {
    skip(state, "health check failed: " + status.error_message() + response.message());
    return false;
  }
  return true;
}

void endToEndQuery(benchmark::State& state, const std::string& database, const DataSource& source) {
  Child* p = plugin(state, database);
  if (!p || !warmUp(state, *p, source)) return;
  auto stub = pluginv2::Data::NewStub(p->Channel());
  const pluginv2::QueryDataRequest request = tableQuery(source, bench::kTableQuery);
  int64_t rows = 0, peak = 0, before = 0;
  size_t arrowBytes = 0;
  const double cpuBefore = cpuSeconds(p->Pid());
  for (auto _ : state) {
    before = std::max(before, statusBytes(p->Pid(), "VmRSS"));
    resetPeakRss(p->Pid());
    grpc::ClientContext ctx;
    pluginv2::QueryDataResponse response;
    const grpc::Status status = stub->QueryData(&ctx, request, &response);
    if (!status.ok()) {
      skip(state, "QueryData: " + status.error_message());
      return;
    }
    const pluginv2::DataResponse& answer = response.responses().at("A");
    if (!answer.error().empty() || answer.frames_size() != 1) {
      skip(state, "query failed: " + answer.error());
      return;
    }
    auto frame = data::UnmarshalArrow(answer.frames(0));
    if (!frame.ok() || (*frame)->Rows() != static_cast<size_t>(bench::kTableRows)) {
      skip(state, "the frame did not decode to the whole table");
      return;
    }
    peak = std::max(peak, statusBytes(p->Pid(), "VmHWM"));
    arrowBytes = answer.frames(0).size();
    rows += static_cast<int64_t>((*frame)->Rows());
  }
  state.SetItemsProcessed(rows);
  state.counters["arrow_bytes"] = static_cast<double>(arrowBytes);
  state.counters["plugin_peak_rss_bytes"] = static_cast<double>(peak);
  state.counters["plugin_rss_before_bytes"] = static_cast<double>(before);
  state.counters["peak_over_target"] =
      static_cast<double>(peak) / (2.5 * static_cast<double>(arrowBytes) + 25.0 * (1 << 20));
  state.counters["plugin_cpu_seconds"] =
      benchmark::Counter(cpuSeconds(p->Pid()) - cpuBefore, benchmark::Counter::kAvgIterations);
}

const pluginv2::QueryDataRequest& smallRequest() {
  static const pluginv2::QueryDataRequest request = tableQuery(sqliteSource(), "SELECT 1");
  return request;
}

void smallQuery(benchmark::State& state, const std::string& database, const DataSource& source) {
  Child* p = plugin(state, database);
  if (!p || !warmUp(state, *p, source)) return;
  auto stub = pluginv2::Data::NewStub(p->Channel());
  const pluginv2::QueryDataRequest request = tableQuery(source, "SELECT 1");
  size_t responseBytes = 0;
  const double cpuBefore = cpuSeconds(p->Pid());
  for (auto _ : state) {
    grpc::ClientContext ctx;
    pluginv2::QueryDataResponse response;
    const grpc::Status status = stub->QueryData(&ctx, request, &response);
    if (!status.ok() || !response.responses().at("A").error().empty()) {
      skip(state, "SELECT 1 failed");
      return;
    }
    responseBytes = response.ByteSizeLong();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["request_bytes"] = static_cast<double>(request.ByteSizeLong());
  state.counters["response_bytes"] = static_cast<double>(responseBytes);
  state.counters["plugin_cpu_seconds"] =
      benchmark::Counter(cpuSeconds(p->Pid()) - cpuBefore, benchmark::Counter::kAvgIterations);
}

// Every thread sends SELECT 1 on the shared plugin's channel; the first one starts the plugin
// and warms the data source up while the others wait at the start of the loop.
void BM_SmallQueryParallel(benchmark::State& state) {
  static Child* shared = nullptr;
  if (state.thread_index() == 0) {
    shared = plugin(state);
    if (shared && !warmUp(state, *shared, sqliteSource())) shared = nullptr;
  }
  std::unique_ptr<pluginv2::Data::Stub> stub;
  double cpuBefore = 0;
  for (auto _ : state) {
    if (!stub) {
      if (!shared) {
        skip(state, "no plugin");
        break;
      }
      stub = pluginv2::Data::NewStub(shared->Channel());
      if (state.thread_index() == 0) cpuBefore = cpuSeconds(shared->Pid());
    }
    grpc::ClientContext ctx;
    pluginv2::QueryDataResponse response;
    const grpc::Status status = stub->QueryData(&ctx, smallRequest(), &response);
    if (!status.ok() || !response.responses().at("A").error().empty()) {
      skip(state, "SELECT 1 failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0 && shared) {
    // Per call: Google Benchmark sums the counters of all threads and divides by all iterations.
    state.counters["plugin_cpu_seconds"] = benchmark::Counter(cpuSeconds(shared->Pid()) - cpuBefore,
                                                              benchmark::Counter::kAvgIterations);
  }
}

void BM_CheckHealth(benchmark::State& state) {
  Child* p = plugin(state);
  if (!p || !warmUp(state, *p, sqliteSource())) return;
  auto stub = pluginv2::Diagnostics::NewStub(p->Channel());
  pluginv2::CheckHealthRequest request;
  *request.mutable_plugincontext() = pluginContext(sqliteSource());
  const double cpuBefore = cpuSeconds(p->Pid());
  for (auto _ : state) {
    grpc::ClientContext ctx;
    pluginv2::CheckHealthResponse response;
    const grpc::Status status = stub->CheckHealth(&ctx, request, &response);
    if (!status.ok() || response.status() != pluginv2::CheckHealthResponse::OK) {
      skip(state, "health check failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["plugin_cpu_seconds"] =
      benchmark::Counter(cpuSeconds(p->Pid()) - cpuBefore, benchmark::Counter::kAvgIterations);
}

// The canned answer of the echo server: what the plugin answers to SELECT 1, byte for byte.
std::string echoResponseFile() {
  return (selfPath().parent_path() / "bench_e2e.echo.bin").string();
}

class EchoData final : public pluginv2::Data::Service {
 public:
  explicit EchoData(pluginv2::QueryDataResponse response) : response_(std::move(response)) {}
  grpc::Status QueryData(grpc::ServerContext*, const pluginv2::QueryDataRequest*,
                         pluginv2::QueryDataResponse* response) override {
    *response = response_;
    return grpc::Status::OK;
  }

 private:
  const pluginv2::QueryDataResponse response_;
};

// bench_e2e --echo-server: serves the canned answer on a Unix socket in TMPDIR, announced like
// a plugin's, until it is shut down or killed.
int runEchoServer() {
  pluginv2::QueryDataResponse canned;
  std::ifstream in(echoResponseFile(), std::ios::binary);
  if (!canned.ParseFromIstream(&in)) return 1;
  EchoData data(std::move(canned));
  const std::string socket = std::string(std::getenv("TMPDIR")) + "/echo.sock";
  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix:" + socket, grpc::InsecureServerCredentials());
  builder.SetMaxReceiveMessageSize(16 * 1024 * 1024);
  builder.RegisterService(&data);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) return 1;
  std::printf("1|2|unix|%s|grpc|\n", socket.c_str());
  std::fflush(stdout);
  server->Wait();
  return 0;
}

// The echo server, answering with what the plugin answers to SELECT 1 (saved for it first).
std::unique_ptr<Child> startEcho(benchmark::State& state, Child& p) {
  {
    grpc::ClientContext ctx;
    pluginv2::QueryDataResponse response;
    if (!pluginv2::Data::NewStub(p.Channel())->QueryData(&ctx, smallRequest(), &response).ok()) {
      skip(state, "SELECT 1 failed");
      return nullptr;
    }
    std::ofstream out(echoResponseFile(), std::ios::binary | std::ios::trunc);
    response.SerializeToOstream(&out);
  }
  std::string error;
  auto echo = Child::Start({selfPath().string(), "--echo-server"}, pluginLog(), false, error);
  if (!echo) skip(state, error.c_str());
  return echo;
}

void BM_GrpcEcho(benchmark::State& state) {
  Child* p = plugin(state);
  if (!p || !warmUp(state, *p, sqliteSource())) return;
  auto echo = startEcho(state, *p);
  if (!echo) return;
  auto stub = pluginv2::Data::NewStub(echo->Channel());
  for (auto _ : state) {
    grpc::ClientContext ctx;
    pluginv2::QueryDataResponse response;
    if (!stub->QueryData(&ctx, smallRequest(), &response).ok()) {
      skip(state, "echo failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// BM_GrpcEcho from 1 and from 16 client threads on one channel: how far the bare server scales
// on this machine, beside BM_SmallQueryParallel.
void BM_GrpcEchoParallel(benchmark::State& state) {
  static std::unique_ptr<Child> echo;
  if (state.thread_index() == 0) {
    Child* p = plugin(state);
    echo = p && warmUp(state, *p, sqliteSource()) ? startEcho(state, *p) : nullptr;
  }
  std::unique_ptr<pluginv2::Data::Stub> stub;
  for (auto _ : state) {
    if (!stub) {
      if (!echo) {
        skip(state, "no echo server");
        break;
      }
      stub = pluginv2::Data::NewStub(echo->Channel());
    }
    grpc::ClientContext ctx;
    pluginv2::QueryDataResponse response;
    if (!stub->QueryData(&ctx, smallRequest(), &response).ok()) {
      skip(state, "echo failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Seconds per call of `calls` calls of `call`, false on the first failure.
template <class Call>
bool timeCalls(int calls, double& seconds, Call&& call) {
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    if (!call()) return false;
  }
  seconds += std::chrono::duration<double>(Clock::now() - start).count() / calls;
  return true;
}

// BM_SmallQuery, BM_CheckHealth, BM_GrpcEcho and BM_OdbcSelectOne in alternating blocks of 50
// calls, so that all four meet the same load on a shared machine; the counters are their mean
// microseconds per call and the ratios of the small-call targets.
void BM_SmallCallsPaired(benchmark::State& state) {
  Child* p = plugin(state);
  if (!p || !warmUp(state, *p, sqliteSource())) return;
  auto echo = startEcho(state, *p);
  if (!echo) return;
  auto data = pluginv2::Data::NewStub(p->Channel());
  auto diagnostics = pluginv2::Diagnostics::NewStub(p->Channel());
  auto echoData = pluginv2::Data::NewStub(echo->Channel());
  pluginv2::CheckHealthRequest health;
  *health.mutable_plugincontext() = pluginContext(sqliteSource());
  auto db = bench::Pool(bench::SqliteConnectionString());
  std::vector<data::Value> row(1);
  constexpr int kBlock = 50;
  double query = 0, check = 0, floor = 0, odbc = 0;
  for (auto _ : state) {
    const bool ok = timeCalls(kBlock, query,
                              [&] {
                                grpc::ClientContext ctx;
                                pluginv2::QueryDataResponse response;
                                return data->QueryData(&ctx, smallRequest(), &response).ok();
                              }) &&
                    timeCalls(kBlock, floor,
                              [&] {
                                grpc::ClientContext ctx;
                                pluginv2::QueryDataResponse response;
                                return echoData->QueryData(&ctx, smallRequest(), &response).ok();
                              }) &&
                    timeCalls(kBlock, check,
                              [&] {
                                grpc::ClientContext ctx;
                                pluginv2::CheckHealthResponse response;
                                return diagnostics->CheckHealth(&ctx, health, &response).ok() &&
                                       response.status() == pluginv2::CheckHealthResponse::OK;
                              }) &&
                    timeCalls(kBlock, odbc, [&] {
                      auto rows = db->Query(core::Context::Background(), "SELECT 1");
                      if (!rows.ok() || !(*rows)->Next() || (*rows)->Scan(row)) return false;
                      return !(*rows)->Close();
                    });
    if (!ok) {
      skip(state, "a call failed");
      return;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["small_query_us"] = query / n * 1e6;
  state.counters["check_health_us"] = check / n * 1e6;
  state.counters["grpc_echo_us"] = floor / n * 1e6;
  state.counters["odbc_select_one_us"] = odbc / n * 1e6;
  state.counters["query_over_echo"] = (query - odbc) / floor;
  state.counters["health_over_echo"] = check / floor;
}

void odbcSelectOne(benchmark::State& state, const std::string& connectionString) {
  auto db = bench::Pool(connectionString);
  std::vector<data::Value> row(1);
  for (auto _ : state) {
    auto rows = db->Query(core::Context::Background(), "SELECT 1");
    if (!rows.ok() || !(*rows)->Next() || (*rows)->Scan(row)) {
      skip(state, "SELECT 1 failed");
      return;
    }
    if ((*rows)->Close()) {
      skip(state, "closing SELECT 1 failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Handshake(benchmark::State& state) {
  double idleRss = 0;
  for (auto _ : state) {
    std::string error;
    auto p = Child::Start({pluginPath()}, pluginLog(), true, error);
    if (!p) {
      skip(state, error.c_str());
      return;
    }
    state.SetIterationTime(p->HandshakeSeconds());
    // Once its start-up threads have settled.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    idleRss = static_cast<double>(statusBytes(p->Pid(), "VmRSS"));
  }
  state.counters["idle_rss_bytes"] = idleRss;
}

// One database of the cases: the floors' connection string, what the host sends, and the
// variant whose driver fetches otherwise.
struct Database {
  std::string name;
  std::string connectionString;
  DataSource source;
  std::string variant;
  DataSource variantSource;
};

// The databases whose servers are there (bench::ForEveryDatabase), their benchmark tables
// filled.
std::vector<Database> databases() {
  std::vector<Database> out;
  bench::ForEveryDatabase("bench_e2e", [&](const bench::TableDatabase& table) {
    switch (table.kind) {
      case bench::Database::Sqlite:
        out.push_back({table.name, table.connectionString, sqliteSource(), "step_api",
                       sqliteSource(11, {setting("StepAPI", "1")})});
        break;
      case bench::Database::Postgres:
        out.push_back({table.name, table.connectionString, postgresSource(), "whole_result",
                       postgresSource(12, {setting("UseDeclareFetch", "0")})});
        break;
      case bench::Database::Mariadb:
        out.push_back(
            {table.name, table.connectionString, mariadbSource(), "no_cache",
             mariadbSource(13, {setting("OPTION", "1048576"), setting("FORWARDONLY", "1")})});
        break;
    }
  });
  for (const char* variable : {"ORBIQ_PG_PORT", "ORBIQ_MARIADB_PORT"}) {
    if (bench::Env(variable).empty()) somethingSkipped() = true;
  }
  return out;
}

void registerAll() {
  for (const Database& db : databases()) {
    const std::string name = db.name;
    bench::RegisterRawFloors(name, db.connectionString, /*perCell=*/false);
    const DataSource source = db.source, variant = db.variantSource;
    bench::RegisterTableBenchmark("BM_EndToEndQuery/" + name, [name, source](benchmark::State& s) {
      endToEndQuery(s, name, source);
    });
    bench::RegisterTableBenchmark(
        "BM_EndToEndQuery/" + name + "/" + db.variant,
        [name, variant](benchmark::State& s) { endToEndQuery(s, name, variant); });
    benchmark::RegisterBenchmark(("BM_SmallQuery/" + name).c_str(), [name,
                                                                     source](benchmark::State& s) {
      smallQuery(s, name, source);
    })->UseRealTime();
    const std::string connectionString = db.connectionString;
    benchmark::RegisterBenchmark(("BM_OdbcSelectOne/" + name).c_str(), [connectionString](
                                                                           benchmark::State& s) {
      odbcSelectOne(s, connectionString);
    })->UseRealTime();
  }
  benchmark::RegisterBenchmark("BM_SmallQueryParallel", BM_SmallQueryParallel)
      ->Threads(1)
      ->Threads(16)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_CheckHealth", BM_CheckHealth)->UseRealTime();
  benchmark::RegisterBenchmark("BM_GrpcEcho", BM_GrpcEcho)->UseRealTime();
  benchmark::RegisterBenchmark("BM_GrpcEchoParallel", BM_GrpcEchoParallel)
      ->Threads(1)
      ->Threads(16)
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_SmallCallsPaired", BM_SmallCallsPaired)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Handshake", BM_Handshake)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(21)
      ->ReportAggregatesOnly(true)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--echo-server") == 0) return runEchoServer();
  if (!fs::exists(pluginPath())) {
    std::fprintf(stderr, "bench_e2e: %s is missing: build the plugin first\n",
                 pluginPath().c_str());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  registerAll();
  benchmark::RunSpecifiedBenchmarks();
  sharedPlugins().clear();
  benchmark::Shutdown();
  if (somethingSkipped() && bench::Env("CI") == "true") {
    std::fprintf(stderr, "bench_e2e: a database or a case was skipped (CI=true)\n");
    return 1;
  }
  return 0;
}
