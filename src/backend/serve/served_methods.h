// The full method names the plugin's gRPC server can serve: the four plugin services and the
// framework services of the handshake layer. The metrics interceptor counts only these, so a
// caller that invents method names cannot grow the label sets. Immutable; safe from any thread.
#pragma once

#include <string_view>
#include <vector>

namespace orbiq::backend::serve {

// "/pluginv2.Data/QueryData", ... "/plugin.GRPCStdio/StreamStdio", in no particular order.
const std::vector<std::string_view>& ServedMethods();
// Whether `fullMethod` is one of ServedMethods().
bool IsServedMethod(std::string_view fullMethod);
// Whether it is a served method of the framework services, which the interceptor counts (the
// plugin set counts the calls of the plugin services itself).
bool IsInterceptedMethod(std::string_view fullMethod);

}  // namespace orbiq::backend::serve
