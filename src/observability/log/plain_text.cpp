// The plain-text logger of standalone mode: "2024/03/01 14:05:09 message".
#include <fmt/format.h>

#include <mutex>

#include "core/mutex.h"
#include "observability/log/logger.h"

namespace orbiq::observability::log {

// Held through a shared pointer, so copies of a logger print under one mutex into one sink.
struct PlainTextLogger::State {
  core::Mutex mu;
  LineSink sink ORBIQ_GUARDED_BY(mu);
  std::function<core::Time()> clock;
};

PlainTextLogger::PlainTextLogger(LineSink sink, std::function<core::Time()> clock)
    : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
  state_->clock = std::move(clock);
}

void PlainTextLogger::Print(std::string_view message) {
  core::MutexLock lock(state_->mu);
  // Read with the lock held, so lines reach the sink in the order their times were taken.
  core::Time now = state_->clock ? state_->clock() : core::Time::Now();
  core::Time::Civil c = now.ToCivil();
  std::string line = fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ", c.year, c.month,
                                 c.day, c.hour, c.minute, c.second);
  line += message;
  // The empty test comes first because back() is undefined on an empty view; an empty message
  // still prints its time and a line feed.
  if (message.empty() || message.back() != '\n') line += '\n';
  state_->sink(line);
}

PlainTextLogger& StandardPlainTextLogger() {
  static PlainTextLogger logger(FileDescriptorSink(InheritedStderr()));
  return logger;
}

}  // namespace orbiq::observability::log
