/*
 * Turns a resource call into a lookup of schema, table or column names and writes the outcome as
 * JSON or as plain error text. A call enters through CallResource, passes the HTTP adapter and the
 * router, and reaches a closure made by getResources, which decodes the body into options, asks
 * the Completable and hands the list or the error to one of the two response writers. New
 * registers the routes before it creates the adapter, so no call meets a half-filled router.
 */
#include "sqlengine/resource_routes.h"

#include <fmt/format.h>

#include "backend/httpadapter/resource_handler.h"
#include "core/json.h"
#include "core/json_writer.h"

namespace orbiq::sqlengine {

namespace http = backend::httpadapter;
namespace json = core::json;

const core::Error ErrorNotImplemented = core::NewError("not implemented");

namespace {

// Reads a flat JSON object of strings. A body of null counts as no options, another non-object
// fails, and one member that is neither string nor null fails the whole body:
// {"schema":"a","limit":5} gives an error, not a partial map.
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
      // Indexing alone inserts the key with a default value, so a null member stays present in the
      // map.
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
  // The status has to be set before the body is written. Once Write fails, the answer can no
  // longer be changed, so the failure is only logged.
  w.WriteHeader(400);
  if (core::Error writeErr = w.Write(err.message())) logger.Error(writeErr.message());
}

void sendResourceResponse(http::ResponseWriter& w, const ResourceList& list,
                          observability::log::Logger& logger) {
  w.Header()["Content-Type"] = {"application/json"};
  core::JsonWriter out;
  // An absent list and an empty one differ in the answer: the first gives null, the second [].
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

ResourceRoutes::ResourceRoutes(std::shared_ptr<sqlengine::Completable> completable,
                               std::shared_ptr<observability::log::Logger> logger)
    : completable_(std::move(completable)), logger_(std::move(logger)) {}

core::Result<std::unique_ptr<ResourceRoutes>> ResourceRoutes::New(
    std::shared_ptr<sqlengine::Completable> completable,
    const std::map<std::string, http::Handler>& customRoutes,
    std::shared_ptr<observability::log::Logger> logger) {
  std::unique_ptr<ResourceRoutes> routes(
      new ResourceRoutes(std::move(completable), std::move(logger)));
  auto router = std::make_shared<http::Router>();
  ORBIQ_RETURN_IF_ERROR(routes->registerRoutes(*router, customRoutes));
  // The closure shares ownership of the router, which would otherwise be destroyed when New
  // returns.
  routes->CallResourceHandler_ = std::make_shared<http::HTTPResourceHandler>(
      [router](http::ResponseWriter& w, const http::Request& r) { router->ServeHTTP(w, r); },
      routes->logger_);
  return routes;
}

// Each handler holds what it uses, so a call still running while its instance goes keeps it.
http::Handler ResourceRoutes::getResources(std::string resourceType) const {
  return [completable = completable_, logger = logger_, resourceType](http::ResponseWriter& w,
                                                                      const http::Request& r) {
    // Checked on each call, not at registration: without a Completable the three routes still
    // exist and answer 400.
    if (!completable) {
      handleError(w, ErrorNotImplemented, *logger);
      return;
    }
    Options options;
    if (r.Body) {
      auto decoded = decodeOptions(*r.Body);
      if (!decoded.ok()) {
        handleError(w, decoded.error(), *logger);
        return;
      }
      options = std::move(decoded).value();
    }
    // Starts out as an error, so a type that matches no branch below ends in the error answer.
    core::Result<ResourceList> list =
        core::NewError(fmt::format("unexpected resource type: {}", resourceType));
    if (resourceType == "schemas") {
      list = completable->Schemas(r.Context, options);
    } else if (resourceType == "tables") {
      list = completable->Tables(r.Context, options);
    } else if (resourceType == "columns") {
      list = completable->Columns(r.Context, options);
    }
    if (!list.ok()) {
      handleError(w, list.error(), *logger);
      return;
    }
    sendResourceResponse(w, *list, *logger);
  };
}

core::Error ResourceRoutes::registerRoutes(http::Router& router,
                                           const std::map<std::string, http::Handler>& custom) {
  static const std::pair<const char*, const char*> kDefaultRoutes[] = {
      {"/tables", "tables"}, {"/schemas", "schemas"}, {"/columns", "columns"}};
  for (const auto& [path, type] : kDefaultRoutes) {
    ORBIQ_RETURN_IF_ERROR(router.Handle(path, getResources(type)));
  }
  for (const auto& [path, handler] : custom) {
    // Paths are compared as exact text. A clash makes New fail as a whole, so routes already added
    // are dropped with the router.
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

core::Error ResourceRoutes::CallResource(const core::Context& ctx,
                                         const backend::CallResourceRequest& req,
                                         backend::CallResourceResponseSender& sender) {
  if (!CallResourceHandler_) return ErrorNotImplemented;
  return CallResourceHandler_->CallResource(ctx, req, sender);
}

}  // namespace orbiq::sqlengine
