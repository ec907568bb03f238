#include "backend/grpcplugin/server_stop.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/mutex.h"
#include "core/process_exit.h"

namespace orbiq::backend::grpcplugin {

namespace {

struct Stopped {
  core::Mutex mu;
  core::CondVar cv;
  bool done ORBIQ_GUARDED_BY(mu) = false;
};

}  // namespace

bool StopServer(const std::shared_ptr<grpc::Server>& server, PluginSet& plugins,
                std::chrono::milliseconds bound) {
  auto stopped = std::make_shared<Stopped>();
  // Shutdown waits for every synchronous handler and the set for every asynchronous one, so both
  // run where they may wait for ever. The thread holds the server: if it is left behind, the
  // server outlives every caller (and the caller keeps the set).
  std::thread stopper([server, stopped, &plugins] {
    server->Shutdown(std::chrono::system_clock::now());
    server->Wait();
    plugins.Stop();
    core::MutexLock lock(stopped->mu);
    stopped->done = true;
    stopped->cv.notify_all();
  });
  bool done;
  {
    core::UniqueLock lock(stopped->mu);
    done = stopped->cv.wait_for(lock, bound,
                                [&]() ORBIQ_REQUIRES(stopped->mu) { return stopped->done; });
  }
  if (done) {
    stopper.join();
    return true;
  }
  stopper.detach();
  core::MarkWorkLeftRunning();
  return false;
}

}  // namespace orbiq::backend::grpcplugin
