/*
 * Collects server settings as small functions over a ServerConfig, runs them in list order, and
 * then transfers the sum to a gRPC builder. Interceptor makers are called only in that last step,
 * and each resulting factory is wrapped so that it acts on one kind of call.
 */
#include "backend/serve/server_options.h"

#include "core/error.h"

namespace orbiq::backend::serve {

namespace {

using CallType = grpc::experimental::ServerRpcInfo::Type;

// Hands only calls of one kind to the factory it wraps.
class CallKindFilter final : public InterceptorFactory {
 public:
  CallKindFilter(std::unique_ptr<InterceptorFactory> inner, bool unary)
      : inner_(std::move(inner)), unary_(unary) {}

  grpc::experimental::Interceptor* CreateServerInterceptor(
      grpc::experimental::ServerRpcInfo* info) override {
    const bool isUnary = info->type() == CallType::UNARY;
    // gRPC takes a null result as no interceptor for this call. A streaming call compares false
    // with true in a unary filter and is skipped, but reaches the inner factory in a stream
    // filter.
    return isUnary == unary_ ? inner_->CreateServerInterceptor(info) : nullptr;
  }

 private:
  const std::unique_ptr<InterceptorFactory> inner_;
  const bool unary_;
};

}  // namespace

ServerOption MaxSendMsgSize(int bytes) {
  return ServerOption([bytes](ServerConfig& config) { config.maxSendMsgSize = bytes; });
}

ServerOption MaxRecvMsgSize(int bytes) {
  return ServerOption([bytes](ServerConfig& config) { config.maxReceiveMsgSize = bytes; });
}

ServerOption UnaryInterceptor(std::vector<InterceptorFactoryMaker> chain) {
  return ServerOption([chain = std::move(chain)](ServerConfig& config) {
    // A flag of its own is needed because an empty chain also counts as set. The check runs when
    // the option is applied, not when it is created.
    if (config.unaryInterceptorSet) {
      throw core::ProgrammingError(
          "The unary server interceptor was already set and may not be reset.");
    }
    config.unaryInterceptorSet = true;
    // Copied, not moved, so that the same option can be applied again to another configuration.
    config.unaryChain = chain;
  });
}

ServerOption StreamInterceptor(std::vector<InterceptorFactoryMaker> chain) {
  return ServerOption([chain = std::move(chain)](ServerConfig& config) {
    if (config.streamInterceptorSet) {
      throw core::ProgrammingError(
          "The stream server interceptor was already set and may not be reset.");
    }
    config.streamInterceptorSet = true;
    config.streamChain = chain;
  });
}

ServerConfig CombineServerOptions(const ServerOptions& options) {
  ServerConfig config;
  for (const ServerOption& option : options) option.ApplyTo(config);
  return config;
}

void ApplyServerOptions(const ServerOptions& options, grpc::ServerBuilder& builder) {
  const ServerConfig config = CombineServerOptions(options);
  // A limit that is not positive leaves the builder's setting alone.
  if (config.maxSendMsgSize > 0) builder.SetMaxSendMessageSize(config.maxSendMsgSize);
  if (config.maxReceiveMsgSize > 0) builder.SetMaxReceiveMessageSize(config.maxReceiveMsgSize);

  // A call meets only its own kind's chain, so the two lists may simply follow each other.
  std::vector<std::unique_ptr<InterceptorFactory>> creators;
  // With two makers in each chain the builder gets four factories: a unary call gets interceptors
  // from the first two, a streaming call from the last two.
  for (const InterceptorFactoryMaker& make : config.unaryChain) {
    creators.push_back(std::make_unique<CallKindFilter>(make(), true));
  }
  for (const InterceptorFactoryMaker& make : config.streamChain) {
    creators.push_back(std::make_unique<CallKindFilter>(make(), false));
  }
  if (!creators.empty()) builder.experimental().SetInterceptorCreators(std::move(creators));
}

}  // namespace orbiq::backend::serve
