/*
 * Keeps one fixed list of full gRPC method names and tests membership by exact comparison, leading
 * slash and letter case included.
 */
#include "backend/serve/served_methods.h"

#include <algorithm>

namespace orbiq::backend::serve {

const std::vector<std::string_view>& ServedMethods() {
  // Built once, on the first call; the views point at string literals, so they stay valid for the
  // whole process.
  static const std::vector<std::string_view> methods = {
      "/pluginv2.Data/QueryData",
      "/pluginv2.Diagnostics/CheckHealth",
      "/pluginv2.Diagnostics/CollectMetrics",
      "/pluginv2.Resource/CallResource",
      "/pluginv2.Stream/SubscribeStream",
      "/pluginv2.Stream/RunStream",
      "/pluginv2.Stream/PublishStream",
      "/grpc.health.v1.Health/Check",
      "/grpc.health.v1.Health/Watch",
      "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo",
      "/grpc.reflection.v1.ServerReflection/ServerReflectionInfo",
      "/plugin.GRPCBroker/StartStream",
      "/plugin.GRPCController/Shutdown",
      "/plugin.GRPCStdio/StreamStdio",
  };
  return methods;
}

bool IsServedMethod(std::string_view fullMethod) {
  const auto& methods = ServedMethods();
  return std::find(methods.begin(), methods.end(), fullMethod) != methods.end();
}

bool IsInterceptedMethod(std::string_view fullMethod) {
  // "/grpc.health.v1.Health/Check" passes, "/pluginv2.Data/QueryData" fails on the prefix, and an
  // unlisted name already fails the first test.
  return IsServedMethod(fullMethod) && !fullMethod.starts_with("/pluginv2.");
}

}  // namespace orbiq::backend::serve
