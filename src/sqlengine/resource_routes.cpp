#include "sqlengine/resource_routes.h"

#include <fmt/format.h>

#include "core/json.h"
#include "core/json_writer.h"
#include "sqlengine/datasource.h"

namespace orbiq::sqlengine {

namespace http = backend::httpadapter;
namespace json = core::json;

const core::Error ErrorNotImplemented = core::NewError("not implemented");

namespace {

core::Result<Options> decodeOptions(const std::string& body) {
  auto parsed = json::Parse(body);
  if (!parsed.ok()) return parsed.error();
  Options options;
  if (parsed->is_null()) return options;
  if (!parsed->is_object()) {
    return core::NewError(fmt::format("json: cannot unmarshal {} into value of type Options",
                                      json::KindName(*parsed)));
  }
  for (auto it = parsed->begin(); it != parsed->end(); ++it) {
    if (it.value().is_null()) {
      options[it.key()];
      continue;
    }
    if (!it.value().is_string()) {
      return core::NewError(fmt::format("json: cannot unmarshal {} into value of type string",
                                        json::KindName(it.value())));
    }
    options[it.key()] = it.value().get<std::string>();
  }
  return options;
}

}  // namespace

void handleError(http::ResponseWriter& w, const core::Error& err,
                 observability::log::Logger& logger) {
  w.WriteHeader(400);
  if (core::Error writeErr = w.Write(err.message())) logger.Error(writeErr.message());
}

void sendResourceResponse(http::ResponseWriter& w, const ResourceList& list,
                          observability::log::Logger& logger) {
  w.Header()["Content-Type"] = {"application/json"};
  core::JsonWriter out;
  if (!list) {
    out.Null();
  } else {
    out.BeginArray();
    for (const std::string& s : *list) out.String(s);
    out.EndArray();
  }
  std::string body = out.Take();
  body.push_back('\n');
  if (core::Error writeErr = w.Write(body)) logger.Error(writeErr.message());
}

http::Handler SQLDatasource::getResources(std::string resourceType) {
  // The handler outlives no instance: the router that holds it belongs to this engine. A weak
  // reference keeps the engine from owning itself through its router.
  std::weak_ptr<SQLDatasource> self = weak_from_this();
  return [self, resourceType](http::ResponseWriter& w, const http::Request& r) {
    auto ds = self.lock();
    if (!ds) return;
    observability::log::Logger& logger = *ds->logger_;
    if (!ds->Completable) {
      handleError(w, ErrorNotImplemented, logger);
      return;
    }
    Options options;
    if (r.Body) {
      auto decoded = decodeOptions(*r.Body);
      if (!decoded.ok()) {
        handleError(w, decoded.error(), logger);
        return;
      }
      options = std::move(decoded).value();
    }
    core::Result<ResourceList> list = core::NewError(
        fmt::format("unexpected resource type: {}", resourceType));
    if (resourceType == "schemas") {
      list = ds->Completable->Schemas(r.Context, options);
    } else if (resourceType == "tables") {
      list = ds->Completable->Tables(r.Context, options);
    } else if (resourceType == "columns") {
      list = ds->Completable->Columns(r.Context, options);
    }
    if (!list.ok()) {
      handleError(w, list.error(), logger);
      return;
    }
    sendResourceResponse(w, *list, logger);
  };
}

core::Error SQLDatasource::registerRoutes(http::Router& router) {
  static const std::pair<const char*, const char*> kDefaultRoutes[] = {
      {"/tables", "tables"}, {"/schemas", "schemas"}, {"/columns", "columns"}};
  for (const auto& [path, type] : kDefaultRoutes) {
    ORBIQ_RETURN_IF_ERROR(router.Handle(path, getResources(type)));
  }
  for (const auto& [path, handler] : CustomRoutes) {
    for (const auto& [defaultPath, type] : kDefaultRoutes) {
      if (path == defaultPath) {
        return core::NewError(
            fmt::format("unable to redefine {}, use the Completable interface instead", path));
      }
    }
    ORBIQ_RETURN_IF_ERROR(router.Handle(path, handler));
  }
  return {};
}

core::Error SQLDatasource::CallResource(const core::Context& ctx,
                                        const backend::CallResourceRequest& req,
                                        backend::CallResourceResponseSender& sender) {
  if (!CallResourceHandler_) return ErrorNotImplemented;
  return CallResourceHandler_->CallResource(ctx, req, sender);
}

core::Result<ResourceList> SQLDatasource::Schemas(const core::Context& ctx,
                                                  const Options& options) {
  if (!Completable) return ErrorNotImplemented;
  return Completable->Schemas(ctx, options);
}

core::Result<ResourceList> SQLDatasource::Tables(const core::Context& ctx, const Options& options) {
  if (!Completable) return ErrorNotImplemented;
  return Completable->Tables(ctx, options);
}

core::Result<ResourceList> SQLDatasource::Columns(const core::Context& ctx,
                                                  const Options& options) {
  if (!Completable) return ErrorNotImplemented;
  return Completable->Columns(ctx, options);
}

}  // namespace orbiq::sqlengine
