// The HTTP adapter for resource calls: httpResourceHandler serves CallResource through an
// ordinary HTTP handler (usually a Router), and callResourceResponseWriter turns what the handler
// writes into resource response messages, one per flush that has data (the first one carrying
// status and headers). A handler object may serve concurrent calls; each call gets its own
// writer, which is used from one task at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "backend/handlers.h"
#include "backend/httpadapter/http.h"
#include "backend/log/logger.h"
#include "backend/plugin_context.h"
#include "backend/resource.h"

namespace orbiq::backend::httpadapter {

// The call's PluginContext (a copy) and User, as the HTTP handler finds them in its context.
const backend::PluginContext* PluginConfigFromContext(const core::Context& ctx);
std::shared_ptr<backend::User> UserFromContext(const core::Context& ctx);

class callResourceResponseWriter : public ResponseWriter, public Flusher {
 public:
  explicit callResourceResponseWriter(CallResourceResponseSender& stream,
                                      std::shared_ptr<log::Logger> logger = nullptr);

  httpadapter::Header& Header() override { return HeaderMap; }
  core::Error Write(std::string_view bytes) override;
  void WriteHeader(int code) override;
  void Flush() override;

  int Code = 200;
  httpadapter::Header HeaderMap;
  std::string Body;

 private:
  CallResourceResponseSender& stream_;
  std::shared_ptr<log::Logger> logger_;
  bool wroteHeader_ = false;
  bool sentFirstStream_ = false;
};

class httpResourceHandler : public CallResourceHandler {
 public:
  explicit httpResourceHandler(Handler handler, std::shared_ptr<log::Logger> logger = nullptr);

  // Fails only for an unparsable URL or method, before the handler runs.
  core::Error CallResource(const core::Context& ctx, const CallResourceRequest& req,
                           CallResourceResponseSender& sender) override;

 private:
  Handler handler_;
  std::shared_ptr<log::Logger> logger_;
};

// A CallResourceHandler serving resource calls through `handler`.
std::shared_ptr<CallResourceHandler> New(Handler handler);

}  // namespace orbiq::backend::httpadapter
