/*
 * Answers profiling requests from an HTTP server whose handlers share one State object. The
 * constructor fills in the page text and registers the routes; Start then splits the address,
 * binds on the calling thread so that a failure can be returned, and moves the accept loop to a
 * thread of its own. Start returns once that loop runs or has already ended. Destruction cancels
 * the shared context, stops the server and joins the thread, in that order.
 */
#include "backend/serve/profiler_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "backend/serve/cpu_profile.h"
#include "backend/serve/profiler_pages.h"
#include "backend/serve/symbolizer.h"
#include "core/context.h"
#include "core/strings.h"
#include "observability/log/logger.h"

namespace orbiq::backend::serve {

namespace {

constexpr const char* kText = "text/plain; charset=utf-8";
// A profile holds its thread for its whole length; a few more serve the other pages meanwhile.
constexpr size_t kRequestThreads = 4;

// The nosniff header keeps a browser from guessing another type, such as HTML, for text that may
// repeat request data or error messages.
void answer(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(text, kText);
}

// An empty port becomes 0, which bind takes as any free port. A sign is refused even when the
// number is in range, as in "+80" or "-0".
std::optional<int> parsePort(std::string_view port) {
  if (port.empty()) return 0;
  auto value = core::ParseInt64(port);
  if (!value || *value < 0 || *value > 65535 || port[0] == '+' || port[0] == '-') {
    return std::nullopt;
  }
  return static_cast<int>(*value);
}

}  // namespace

struct ProfilerServer::State {
  std::string tempDir;
  std::string cmdlinePage;  // fixed for the life of the process
  httplib::Server http;
  // Cancelled when the server stops, so that a profile in progress ends at once.
  std::pair<core::Context, core::CancelFunc> stopping =
      core::WithCancel(core::Context::Background());
  std::thread thread;
  // Lets the wait in Start end even when the accept loop fails before it is ever seen running.
  std::atomic<bool> finished{false};
  int port = 0;

  void profile(const httplib::Request& req, httplib::Response& res) {
    const core::Duration duration = profileDuration(req.get_param_value("seconds"));
    auto started = CpuProfile::Start(tempDir);
    if (!started.ok()) {
      const bool busy = core::Is(started.error(), ErrorProfileInProgress);
      answer(res, busy ? 409 : 500,
             "Could not enable CPU profiling: " + started.error().message() + "\n");
      return;
    }
    // Ends after the duration or at cancellation, and both ways lead to Finish, so a profile cut
    // short is still collected.
    stopping.first.WaitFor(duration);
    auto bytes = (*started)->Finish();
    if (!bytes.ok()) {
      answer(res, 500, "Could not read the CPU profile: " + bytes.error().message() + "\n");
      return;
    }
    res.set_header("Content-Disposition", R"(attachment; filename="profile")");
    res.set_content(std::move(*bytes), "application/octet-stream");
  }

  // GET takes the raw query instead of parsed parameters, since parsing would turn the "+" between
  // addresses into a space. The view points into the request, which outlives the call.
  void symbol(const httplib::Request& req, httplib::Response& res) {
    std::string_view addresses;
    if (req.method == "POST") {
      addresses = req.body;
    } else if (size_t query = req.target.find('?'); query != std::string::npos) {
      addresses = std::string_view(req.target).substr(query + 1);
    }
    answer(res, 200, pprofSymbols(addresses, SymbolName));
  }

  void routes() {
    // The HTTP server takes ownership of the pool and deletes it when its accept loop ends.
    http.new_task_queue = [] { return new httplib::ThreadPool(kRequestThreads); };
    // Only SO_REUSEADDR: with SO_REUSEPORT two plugins could share a port and split the requests.
    http.set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    http.Get("/debug/pprof/?", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(pprofIndexPage(), "text/html; charset=utf-8");
    });
    http.Get("/debug/pprof/cmdline", [this](const httplib::Request&, httplib::Response& res) {
      answer(res, 200, cmdlinePage);
    });
    http.Get("/debug/pprof/profile",
             [this](const httplib::Request& req, httplib::Response& res) { profile(req, res); });
    auto symbols = [this](const httplib::Request& req, httplib::Response& res) {
      symbol(req, res);
    };
    http.Get("/debug/pprof/symbol", symbols);
    http.Post("/debug/pprof/symbol", symbols);
    http.Get("/debug/pprof/trace", [](const httplib::Request&, httplib::Response& res) {
      answer(res, 501,
             "Could not enable tracing: execution traces are not supported by this runtime\n");
    });
    // Patterns are tried in the order of registration, so this catch-all has to stay behind the
    // other GET routes or it would hide them.
    http.Get("/debug/pprof/.*", [](const httplib::Request&, httplib::Response& res) {
      answer(res, 404, "Unknown profile\n");
    });
  }

  // Both IP versions where the system has IPv6, IPv4 alone where it has not.
  core::Error bind(std::string_view host, int wantedPort, std::string_view address) {
    std::vector<std::string> hosts;
    if (host.empty()) {
      hosts = {"::", "0.0.0.0"};
    } else {
      hosts = {std::string(host)};
    }
    int lastErrno = 0;
    for (const std::string& candidate : hosts) {
      // Cleared so that an errno left by earlier work is not reported as the reason for this
      // failure.
      errno = 0;
      // Both calls are brought to one form, the bound port or -1: binding to any port returns the
      // number chosen, binding to a given port only success or failure.
      port = wantedPort == 0 ? http.bind_to_any_port(candidate)
                             : (http.bind_to_port(candidate, wantedPort) ? wantedPort : -1);
      if (port > 0) return {};
      lastErrno = errno;
    }
    // Replaces the -1 of the last attempt, so that Port() still reports 0 after a failure.
    port = 0;
    std::string reason = lastErrno != 0 ? std::strerror(lastErrno) : "cannot listen";
    return core::NewError("listen tcp " + std::string(address) + ": " + reason);
  }
};

ProfilerServer::ProfilerServer(std::string tempDir, std::vector<std::string> commandLine)
    : state_(std::make_unique<State>()) {
  state_->tempDir = std::move(tempDir);
  state_->cmdlinePage = pprofCmdline(commandLine);
  state_->routes();
}

ProfilerServer::~ProfilerServer() {
  // Cancelled before the stop so that the serving thread finds the context done and logs no error.
  // It also frees a waiting profile handler, which could otherwise delay the join for its whole
  // duration.
  state_->stopping.second();
  state_->http.stop();
  // Not joinable when Start was never called or failed before making the thread.
  if (state_->thread.joinable()) state_->thread.join();
}

core::Error ProfilerServer::Start(std::string_view address) {
  // The last colon divides host and port, so "[::1]:6060" gives "[::1]" and "6060", and the
  // brackets come off below. Without a colon the whole text is the port.
  const size_t colon = address.rfind(':');
  std::string_view host = colon == std::string_view::npos ? "" : address.substr(0, colon);
  std::string_view portText = colon == std::string_view::npos ? address : address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  auto port = parsePort(portText);
  if (!port) {
    return core::NewError("listen tcp " + std::string(address) + ": invalid port " +
                          core::Quote(portText));
  }
  ORBIQ_RETURN_IF_ERROR(state_->bind(host, *port, address));
  // The raw pointer stays valid because the destructor joins this thread before state_ is
  // released.
  state_->thread = std::thread([state = state_.get()] {
    if (!state->http.listen_after_bind() && !state->stopping.first.Done()) {
      observability::log::DefaultLogger()->Error(
          "Error Running profiler", {"error", core::NewError("the profiling server stopped")});
    }
    state->finished = true;
  });
  // The HTTP server ignores a stop that comes before its accept loop runs.
  while (!state_->http.is_running() && !state_->finished) std::this_thread::yield();
  return {};
}

int ProfilerServer::Port() const { return state_->port; }

}  // namespace orbiq::backend::serve
