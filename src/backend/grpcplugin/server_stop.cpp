#include "backend/grpcplugin/server_stop.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/process_exit.h"

namespace orbiq::backend::grpcplugin {

namespace {

struct Stopped {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;  // guarded by mu
};

}  // namespace

bool StopServer(const std::shared_ptr<grpc::Server>& server, std::chrono::milliseconds bound) {
  auto stopped = std::make_shared<Stopped>();
  // Shutdown itself waits for every handler, so it runs where it may wait for ever. The thread
  // holds the server: if it is left behind, the server outlives every caller.
  std::thread stopper([server, stopped] {
    server->Shutdown(std::chrono::system_clock::now());
    server->Wait();
    std::lock_guard lock(stopped->mu);
    stopped->done = true;
    stopped->cv.notify_all();
  });
  bool done;
  {
    std::unique_lock lock(stopped->mu);
    done = stopped->cv.wait_for(lock, bound, [&] { return stopped->done; });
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
