// What the plugin set reports of each call of the plugin services, for the server's call
// metrics. libgrpc++'s interceptors would see these calls too, but on an asynchronous call they
// make libgrpc++ hand the arriving call through the completion queue once more, which costs every
// small call a thread wake-up; so the set reports its own calls here and the interceptors are
// left to the framework services. Implementations are called concurrently from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

namespace orbiq::backend::grpcplugin {

class CallMetrics {
 public:
  // The counters of one method, looked up once when its service is registered.
  class Method {
   public:
    virtual ~Method() = default;
    // A call arrived with its request message.
    virtual void Started() = 0;
    // A server stream's message was sent; a unary call's answer counts in Handled.
    virtual void Sent() = 0;
    // The call ended with `code` (sent with its status) after `elapsed`.
    virtual void Handled(int code, std::chrono::steady_clock::duration elapsed) = 0;
  };

  virtual ~CallMetrics() = default;
  // `fullMethod` as "/pluginv2.Data/QueryData"; `serverStream` for the streaming methods.
  virtual std::shared_ptr<Method> ForMethod(std::string_view fullMethod, bool serverStream) = 0;
};

}  // namespace orbiq::backend::grpcplugin
