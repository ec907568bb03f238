/*
 * Lets an HTTP-style handler answer resource calls. CallResource puts the plugin context and user
 * into the call's context, builds a Request and runs the handler against a
 * CallResourceResponseWriter. The writer gathers status, headers and body, and Flush sends what
 * has gathered as one message: the first carries status and headers, later ones body bytes alone.
 * A handler may flush to stream its response; CallResource flushes once more at the end.
 */
#include "backend/httpadapter/resource_handler.h"

#include <fmt/format.h>

#include "backend/httpadapter/internal/url.h"
#include "core/strings.h"

namespace orbiq::backend::httpadapter {
namespace {

inline const core::ContextKey<backend::PluginContext> kPluginConfigKey;
inline const core::ContextKey<std::shared_ptr<backend::User>> kUserKey;

bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool validMethod(std::string_view method) {
  if (method.empty()) return false;
  for (char c : method) {
    if (!isTokenChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

const backend::PluginContext* PluginConfigFromContext(const core::Context& ctx) {
  return ctx.Value(kPluginConfigKey);
}

std::shared_ptr<backend::User> UserFromContext(const core::Context& ctx) {
  const auto* user = ctx.Value(kUserKey);
  // A missing value and a stored null user both come out as null.
  return user ? *user : nullptr;
}

CallResourceResponseWriter::CallResourceResponseWriter(
    CallResourceResponseSender& stream, std::shared_ptr<observability::log::Logger> logger)
    : stream_(stream), logger_(logger ? std::move(logger) : observability::log::DefaultLogger()) {}

core::Error CallResourceResponseWriter::Write(std::string_view bytes) {
  // The content type is guessed from the first write alone, and not at all once WriteHeader has
  // been called.
  if (!wroteHeader_) {
    bool hasType = HeaderMap.count("Content-Type") > 0;
    bool hasEncoding = false;
    if (auto it = HeaderMap.find("Transfer-Encoding"); it != HeaderMap.end()) {
      for (const std::string& v : it->second) hasEncoding = hasEncoding || !v.empty();
    }
    if (!hasType && !hasEncoding) HeaderMap["Content-Type"] = {DetectContentType(bytes)};
    WriteHeader(200);
  }
  Body.append(bytes);
  return {};
}

void CallResourceResponseWriter::WriteHeader(int code) {
  if (wroteHeader_) return;
  Code = code;
  wroteHeader_ = true;
}

void CallResourceResponseWriter::Flush() {
  if (!wroteHeader_) WriteHeader(200);
  CallResourceResponse message;
  if (!sentFirstStream_) {
    message.Status = Code;
    message.Headers = HeaderMap;
    message.Body = std::move(Body);
    sentFirstStream_ = true;
  } else if (Body.empty()) {
    // Nothing new since the last message, so none is sent; the first message goes out even with an
    // empty body.
    return;
  } else {
    message.Body = std::move(Body);
  }
  // A moved-from string has an unspecified value; the reset keeps sent bytes from going out twice.
  Body = std::string();
  if (core::Error err = stream_.Send(message)) {
    logger_->Error("Failed to send resource response", {"error", err});
  }
}

HTTPResourceHandler::HTTPResourceHandler(Handler handler,
                                         std::shared_ptr<observability::log::Logger> logger)
    : handler_(std::move(handler)), logger_(std::move(logger)) {}

core::Error HTTPResourceHandler::CallResource(const core::Context& ctx,
                                              const CallResourceRequest& req,
                                              CallResourceResponseSender& sender) {
  core::Context callCtx = core::WithValue(ctx, kPluginConfigKey, req.PluginContext);
  callCtx = core::WithValue(callCtx, kUserKey, req.PluginContext.User);

  auto url = ParseURL(req.URL);
  if (!url.ok()) return url.error();

  // The path comes from req.Path and only the query from req.URL: "items" with "/x?a=1" gives
  // "/items?a=1".
  std::string target = req.Path;
  if (!url->RawQuery.empty()) target += "?" + url->RawQuery;
  if (target.empty() || target.front() != '/') target = "/" + target;

  Request httpReq;
  httpReq.Method = req.Method.empty() ? "GET" : req.Method;
  if (!validMethod(httpReq.Method)) {
    return core::NewError(fmt::format("net/http: invalid method {}", core::Quote(req.Method)));
  }
  auto parsedTarget = ParseURL(target);
  if (!parsedTarget.ok()) return parsedTarget.error();
  httpReq.Target = target;
  // Unescaped, unlike Target: "/a%20b" arrives here as "/a b".
  httpReq.Path = parsedTarget->Path;
  httpReq.RawQuery = parsedTarget->RawQuery;
  httpReq.Context = callCtx;
  // An empty body is passed on as absent, so handlers cannot tell the two apart.
  if (!req.Body.empty()) httpReq.Body = req.Body;
  for (const auto& [key, values] : req.Headers) {
    auto& dest = httpReq.Header[key];
    dest.insert(dest.end(), values.begin(), values.end());
  }

  CallResourceResponseWriter writer(sender, logger_);
  if (handler_) handler_(writer, httpReq);
  // Makes sure a response goes out: with no handler, or one that did nothing, this sends status
  // 200 and an empty body.
  writer.Flush();
  return {};
}

std::shared_ptr<CallResourceHandler> New(Handler handler) {
  return std::make_shared<HTTPResourceHandler>(std::move(handler));
}

}  // namespace orbiq::backend::httpadapter
