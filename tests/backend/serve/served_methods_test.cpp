/*
 * Walks the protobuf descriptors of the served schemas and checks that each of their methods is
 * recognised by its full gRPC path, then tries names written by hand that must be accepted or
 * refused.
 */
#include "backend/serve/served_methods.h"

#include <gtest/gtest.h>

#include "grpc/reflection/v1/reflection.pb.h"
#include "pluginv2/backend.pb.h"
#include "pluginv2/grpc_broker.pb.h"
#include "pluginv2/grpc_controller.pb.h"
#include "pluginv2/grpc_stdio.pb.h"

namespace orbiq::backend::serve {
namespace {

TEST(ServedMethodsTest, EveryMethodOfTheServedSchemasIsCountedAndNothingElse) {
  // Each message type serves only as a handle to the schema file that declares it; the services
  // are read from that file.
  const google::protobuf::FileDescriptor* files[] = {
      pluginv2::DataQuery::descriptor()->file(),
      plugin::ConnInfo::descriptor()->file(),
      plugin::Empty::descriptor()->file(),
      plugin::StdioData::descriptor()->file(),
      grpc::reflection::v1::ServerReflectionRequest::descriptor()->file(),
  };
  size_t methods = 0;
  for (const auto* file : files) {
    for (int s = 0; s < file->service_count(); ++s) {
      const auto* service = file->service(s);
      for (int m = 0; m < service->method_count(); ++m, ++methods) {
        const std::string name = "/" + service->full_name() + "/" + service->method(m)->name();
        EXPECT_TRUE(IsServedMethod(name)) << name;
      }
    }
  }
  // Fails when the schemas gain or lose a method, and shows that the loops did not run over empty
  // files.
  EXPECT_EQ(methods, 11u);
  for (const char* name : {"/grpc.health.v1.Health/Check", "/grpc.health.v1.Health/Watch",
                           "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo"}) {
    EXPECT_TRUE(IsServedMethod(name)) << name;
  }
  // A known service with an unknown method is refused, and so is a known method without its
  // leading slash.
  for (const char* name :
       {"/pluginv2.Data/Bogus", "pluginv2.Data/QueryData", "", "/unknown.Service/Method"}) {
    EXPECT_FALSE(IsServedMethod(name)) << name;
  }
}

}  // namespace
}  // namespace orbiq::backend::serve
