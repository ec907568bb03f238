/*
 * Answers reflection requests from the descriptors compiled into the process and hooks that
 * service into a server builder. BuildAndStart applies the options, which add plugins; the version
 * 1 plugin then registers its service and, once the server has started, hands it the list of
 * service names. From there a call reads requests in a loop and answers them from the generated
 * pool, with the name list as the one piece of state set from outside.
 */
#include "backend/grpcplugin/internal/reflection.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <grpcpp/ext/proto_server_reflection_plugin.h>
#include <grpcpp/impl/server_builder_plugin.h>
#include <grpcpp/impl/server_initializer.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "grpc/reflection/v1/reflection.grpc.pb.h"

namespace orbiq::backend::grpcplugin {

namespace {

namespace v1 = grpc::reflection::v1;
using google::protobuf::DescriptorPool;
using google::protobuf::FileDescriptor;

class ReflectionV1Service final : public v1::ServerReflection::Service {
 public:
  // Called once the server has started; until then the list is empty.
  void SetServiceList(const std::vector<std::string>* services) { services_ = services; }

  // Synchronous stream: it holds its thread in Read until the client has finished sending or the
  // call is cancelled. Answers go out in request order, and a failed lookup is an error message
  // inside the stream, so the client can go on asking.
  grpc::Status ServerReflectionInfo(
      grpc::ServerContext*,
      grpc::ServerReaderWriter<v1::ServerReflectionResponse, v1::ServerReflectionRequest>* stream)
      override {
    v1::ServerReflectionRequest request;
    while (stream->Read(&request)) {
      // A fresh response per request keeps the previous answer's fields out of this one.
      v1::ServerReflectionResponse response;
      response.set_valid_host(request.host());
      *response.mutable_original_request() = request;
      answer(request, response);
      // A failed write means the stream is broken, so further requests could not be answered.
      if (!stream->Write(response)) break;
    }
    return grpc::Status::OK;
  }

 private:
  void answer(const v1::ServerReflectionRequest& request, v1::ServerReflectionResponse& response) {
    const DescriptorPool& pool = *DescriptorPool::generated_pool();
    using Request = v1::ServerReflectionRequest;
    switch (request.message_request_case()) {
      case Request::kFileByFilename:
        return fileResponse(pool.FindFileByName(request.file_by_filename()), "File not found.",
                            response);
      case Request::kFileContainingSymbol:
        return fileResponse(pool.FindFileContainingSymbol(request.file_containing_symbol()),
                            "Symbol not found.", response);
      case Request::kFileContainingExtension: {
        const auto& ext = request.file_containing_extension();
        const auto* type = pool.FindMessageTypeByName(ext.containing_type());
        // The type must be known first, since extension numbers are looked up within the type they
        // extend.
        if (type == nullptr) return error(grpc::StatusCode::NOT_FOUND, "Type not found.", response);
        const auto* field = pool.FindExtensionByNumber(type, ext.extension_number());
        return fileResponse(field ? field->file() : nullptr, "Extension not found.", response);
      }
      case Request::kAllExtensionNumbersOfType: {
        const auto* type = pool.FindMessageTypeByName(request.all_extension_numbers_of_type());
        if (type == nullptr) return error(grpc::StatusCode::NOT_FOUND, "Type not found.", response);
        std::vector<const google::protobuf::FieldDescriptor*> extensions;
        pool.FindAllExtensions(type, &extensions);
        // Taking the mutable field selects this kind of answer, so a type without extensions still
        // gets a valid reply with its name and no numbers.
        auto* numbers = response.mutable_all_extension_numbers_response();
        numbers->set_base_type_name(type->full_name());
        for (const auto* field : extensions) numbers->add_extension_number(field->number());
        return;
      }
      case Request::kListServices: {
        auto* list = response.mutable_list_services_response();
        // Null until Finish has run; a call that arrives earlier gets an empty list rather than an
        // error.
        if (const auto* services = services_.load()) {
          for (const std::string& name : *services) list->add_service()->set_name(name);
        }
        return;
      }
      // Also reached when the request has no kind set at all.
      default:
        return error(grpc::StatusCode::UNIMPLEMENTED, "The server does not support this request.",
                     response);
    }
  }

  // The file and everything it imports, each once.
  static void fileResponse(const FileDescriptor* file, const char* notFound,
                           v1::ServerReflectionResponse& response) {
    if (file == nullptr) return error(grpc::StatusCode::NOT_FOUND, notFound, response);
    std::set<std::string> seen;
    addFile(file, seen, *response.mutable_file_descriptor_response());
  }

  // Depth first, with the file ahead of its imports. If a imports b and c, and both import d, the
  // output is a, b, d, c: the second visit to d stops at the set. The set is shared by the whole
  // recursion, so it must start empty for a new response.
  static void addFile(const FileDescriptor* file, std::set<std::string>& seen,
                      v1::FileDescriptorResponse& out) {
    if (!seen.insert(file->name()).second) return;
    google::protobuf::FileDescriptorProto proto;
    file->CopyTo(&proto);
    proto.SerializeToString(out.add_file_descriptor_proto());
    for (int i = 0; i < file->dependency_count(); ++i) addFile(file->dependency(i), seen, out);
  }

  static void error(grpc::StatusCode code, const char* message,
                    v1::ServerReflectionResponse& response) {
    auto* err = response.mutable_error_response();
    // The number is the gRPC status code, for example 5 for NOT_FOUND and 12 for UNIMPLEMENTED.
    err->set_error_code(static_cast<int32_t>(code));
    err->set_error_message(message);
  }

  // Atomic because gRPC calls Finish after starting the server, when handlers on other threads may
  // already be reading the pointer.
  std::atomic<const std::vector<std::string>*> services_{nullptr};
};

class ReflectionV1Plugin final : public grpc::ServerBuilderPlugin {
 public:
  std::string name() override { return "orbiq_reflection_v1"; }
  // Runs inside BuildAndStart before the server starts, while services can still be added.
  void InitServer(grpc::ServerInitializer* si) override { si->RegisterService(service_); }
  // The list belongs to the server and lives as long as the service.
  void Finish(grpc::ServerInitializer* si) override {
    service_->SetServiceList(si->GetServiceList());
  }
  void ChangeArguments(const std::string&, void*) override {}
  // Tells the builder to provide threads for synchronous calls even if no service registered
  // directly needs them.
  bool has_sync_methods() const override { return true; }

 private:
  // Shared with the server's initializer on registration, so the service stays alive for its calls
  // when the builder and this plugin are gone.
  std::shared_ptr<ReflectionV1Service> service_ = std::make_shared<ReflectionV1Service>();
};

class ReflectionV1BuilderOption final : public grpc::ServerBuilderOption {
 public:
  void UpdateArguments(grpc::ChannelArguments*) override {}
  void UpdatePlugins(std::vector<std::unique_ptr<grpc::ServerBuilderPlugin>>* plugins) override {
    plugins->push_back(std::make_unique<ReflectionV1Plugin>());
  }
};

class ReflectionV1alphaBuilderOption final : public grpc::ServerBuilderOption {
 public:
  void UpdateArguments(grpc::ChannelArguments*) override {}
  void UpdatePlugins(std::vector<std::unique_ptr<grpc::ServerBuilderPlugin>>* plugins) override {
    // The name is asked from a temporary instance, so the comparison follows whatever the linked
    // library calls its plugin.
    const std::string name = grpc::reflection::ProtoServerReflectionPlugin().name();
    // Plugins the library registers for itself are in the list from the builder's construction,
    // before options are applied, so this search finds them.
    for (const auto& plugin : *plugins) {
      if (plugin->name() == name) return;
    }
    plugins->push_back(std::make_unique<grpc::reflection::ProtoServerReflectionPlugin>());
  }
};

}  // namespace

std::unique_ptr<grpc::ServerBuilderOption> ReflectionV1Option() {
  return std::make_unique<ReflectionV1BuilderOption>();
}

std::unique_ptr<grpc::ServerBuilderOption> ReflectionV1alphaOption() {
  return std::make_unique<ReflectionV1alphaBuilderOption>();
}

}  // namespace orbiq::backend::grpcplugin
