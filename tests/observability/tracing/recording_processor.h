// A span processor for tests: keeps every ended span.
#pragma once

#include <mutex>
#include <vector>

#include "observability/tracing/span.h"

namespace orbiq::observability::tracing {

class RecordingProcessor : public SpanProcessor {
 public:
  void OnEnd(SpanData span) override {
    std::lock_guard lock(mu_);
    spans_.push_back(std::move(span));
  }
  core::Error ForceFlush(const core::Context&) override { return {}; }
  core::Error Shutdown(const core::Context&) override { return {}; }

  std::vector<SpanData> Spans() const {
    std::lock_guard lock(mu_);
    return spans_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<SpanData> spans_;
};

// The value of an attribute, or null.
inline const AttributeValue* FindAttribute(const Attributes& attributes, std::string_view key) {
  for (const Attribute& attribute : attributes) {
    if (attribute.key == key) return &attribute.value;
  }
  return nullptr;
}

}  // namespace orbiq::observability::tracing
