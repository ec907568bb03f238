// Settings of a gRPC server as an ordered list of options, applied to a grpc::ServerBuilder in
// one go: message-size limits and one interceptor chain for unary calls and one for streaming
// calls. libgrpc++ knows only interceptor factories that see every call, so a chain is a list
// of factories, each limited to its kind of call, handed to libgrpc++ in chain order: the first
// creates its interceptor first and sees the call's outgoing hooks first (where the tracing
// interceptor belongs); the last is nearest the network.
//
// Options are plain values and can be applied to any number of builders; each application makes
// fresh interceptor factories, since a builder takes ownership of the ones it is given. Build and
// apply from one thread.
#pragma once

#include <grpcpp/server_builder.h>
#include <grpcpp/support/server_interceptor.h>

#include <functional>
#include <memory>
#include <vector>

namespace orbiq::backend::serve {

using InterceptorFactory = grpc::experimental::ServerInterceptorFactoryInterface;
// Makes one factory per server built.
using InterceptorFactoryMaker = std::function<std::unique_ptr<InterceptorFactory>()>;

// What the options of a list add up to.
struct ServerConfig {
  int maxSendMsgSize = 0;     // 0: not set
  int maxReceiveMsgSize = 0;  // 0: not set
  bool unaryInterceptorSet = false;
  std::vector<InterceptorFactoryMaker> unaryChain;
  bool streamInterceptorSet = false;
  std::vector<InterceptorFactoryMaker> streamChain;
};

class ServerOption {
 public:
  explicit ServerOption(std::function<void(ServerConfig&)> apply) : apply_(std::move(apply)) {}
  void ApplyTo(ServerConfig& config) const { apply_(config); }

 private:
  std::function<void(ServerConfig&)> apply_;
};

using ServerOptions = std::vector<ServerOption>;

// The largest message the server sends or accepts, in bytes; a later option replaces an earlier.
ServerOption MaxSendMsgSize(int bytes);
ServerOption MaxRecvMsgSize(int bytes);
// The interceptor chain of unary calls, or of streaming calls (client, server and
// bidirectional). Setting either a second time is a programming error, raised when the options
// are combined: "The unary server interceptor was already set and may not be reset." and
// "The stream server interceptor was already set and may not be reset.". An empty chain leaves
// the calls to their handlers.
ServerOption UnaryInterceptor(std::vector<InterceptorFactoryMaker> chain);
ServerOption StreamInterceptor(std::vector<InterceptorFactoryMaker> chain);

// The options combined in order.
ServerConfig CombineServerOptions(const ServerOptions& options);
// Puts the combined options on `builder`. It calls SetInterceptorCreators (once, and only when
// there is an interceptor), which a builder accepts only once.
void ApplyServerOptions(const ServerOptions& options, grpc::ServerBuilder& builder);

}  // namespace orbiq::backend::serve
