// Server reflection. Version 1 ("grpc.reflection.v1.ServerReflection"), over the same
// descriptor pool and service list as libgrpc++'s version 1alpha, which is all that library
// ships. Installed on a builder as a plugin option so that it learns the server's final service
// list. Thread-safe once the server runs.
#pragma once

#include <grpcpp/impl/server_builder_option.h>

#include <memory>

namespace orbiq::backend::grpcplugin {

// For `builder.SetOption(...)`.
std::unique_ptr<grpc::ServerBuilderOption> ReflectionV1Option();
// libgrpc++'s version 1alpha, exactly once: that library also registers itself for every
// builder when it is loaded, and a second copy would make the server fail to start.
std::unique_ptr<grpc::ServerBuilderOption> ReflectionV1alphaOption();

}  // namespace orbiq::backend::grpcplugin
