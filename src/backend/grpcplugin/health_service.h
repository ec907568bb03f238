// "grpc.health.v1.Health" of the plugin's server, synchronous like its other services
// (raw_service.h): Check answers the status of a service name (NOT_FOUND for a name never set),
// Watch sends it (SERVICE_UNKNOWN for such a name) and then every change until the call ends.
// Thread-safe; destroy after the server.
#pragma once

#include <grpcpp/impl/service_type.h>

#include <memory>
#include <string>

namespace orbiq::backend::grpcplugin {

class HealthService {
 public:
  HealthService();
  ~HealthService();
  HealthService(const HealthService&) = delete;
  HealthService& operator=(const HealthService&) = delete;

  // SERVING when `serving`, else NOT_SERVING.
  void SetServingStatus(const std::string& service, bool serving);
  grpc::Service* Service();

 private:
  class HealthGRPCService;
  std::unique_ptr<HealthGRPCService> service_;
};

}  // namespace orbiq::backend::grpcplugin
