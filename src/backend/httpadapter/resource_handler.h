// Folder backend/httpadapter: an HTTP request model and router, and the adapter that serves
// resource calls through them.
//
// The HTTP adapter for resource calls: HTTPResourceHandler serves CallResource through an
// ordinary HTTP handler (usually a Router), and CallResourceResponseWriter turns what the handler
// writes into resource response messages, one per flush that has data (the first one carrying
// status and headers). A handler object may serve concurrent calls; each call gets its own
// writer, which is used from one task at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "backend/call_resource.h"
#include "backend/handlers.h"
#include "backend/httpadapter/http.h"
#include "backend/plugin_context.h"
#include "observability/log/logger.h"

namespace orbiq::backend::httpadapter {

// The call's PluginContext (a copy) and User, as the HTTP handler finds them in its context.
const backend::PluginContext* PluginConfigFromContext(const core::Context& ctx);
std::shared_ptr<backend::User> UserFromContext(const core::Context& ctx);

class CallResourceResponseWriter : public ResponseWriter, public Flusher {
 public:
  explicit CallResourceResponseWriter(CallResourceResponseSender& stream,
                                      std::shared_ptr<observability::log::Logger> logger = nullptr);

  httpadapter::Header& Header() override { return HeaderMap; }
  core::Error Write(std::string_view bytes) override;
  void WriteHeader(int code) override;
  void Flush() override;

  int Code = 200;
  httpadapter::Header HeaderMap;
  std::string Body;

 private:
  CallResourceResponseSender& stream_;
  std::shared_ptr<observability::log::Logger> logger_;
  bool wroteHeader_ = false;
  bool sentFirstStream_ = false;
};

class HTTPResourceHandler : public CallResourceHandler {
 public:
  explicit HTTPResourceHandler(Handler handler,
                               std::shared_ptr<observability::log::Logger> logger = nullptr);

  // Fails only for an unparsable URL or method, before the handler runs.
  core::Error CallResource(const core::Context& ctx, const CallResourceRequest& req,
                           CallResourceResponseSender& sender) override;

 private:
  Handler handler_;
  std::shared_ptr<observability::log::Logger> logger_;
};

// A CallResourceHandler serving resource calls through `handler`.
std::shared_ptr<CallResourceHandler> New(Handler handler);

}  // namespace orbiq::backend::httpadapter
