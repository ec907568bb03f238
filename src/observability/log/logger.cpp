// The host-readable line logger, the process logger and the contextual attributes.
#include "observability/log/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

#include "core/json_writer.h"
#include "core/mutex.h"

namespace orbiq::observability::log {

// A level without a name gives an empty string, which Log uses as its sign to drop the message.
std::string_view LevelName(Level level) {
  switch (level) {
    case LevelTrace:
      return "trace";
    case LevelDebug:
      return "debug";
    case LevelInfo:
      return "info";
    case LevelWarn:
      return "warn";
    case LevelError:
      return "error";
    default:
      return "";
  }
}

LineSink FileDescriptorSink(int fd) {
  return [fd](std::string_view line) {
    // A write may take only part of the line: if 60 of 100 bytes go out, the next round sends the
    // remaining 40.
    while (!line.empty()) {
      ssize_t n = ::write(fd, line.data(), line.size());
      if (n < 0) {
        // A signal interrupted the call before anything was written, so the same remainder is
        // tried again.
        if (errno == EINTR) continue;
        return;  // nowhere left to report a failed log write
      }
      line.remove_prefix(static_cast<size_t>(n));
    }
  };
}

std::string FormatTimestamp(const core::Time& time) { return time.FormatRFC3339Micro(); }

namespace {

constexpr std::string_view kExtraValueKey = "EXTRA_VALUE_AT_END";

using Pairs = std::vector<std::pair<std::string, Value>>;

// Merges a key/value list into `pairs`: a new value replaces the old one with the same key, and
// an odd trailing value goes under EXTRA_VALUE_AT_END.
void mergePairs(Pairs& pairs, const KeyValues& keyValues) {
  // A replaced value keeps the place of its key: merging a=3 into a=1, b=2 gives a=3, b=2.
  auto put = [&pairs](std::string key, const Value& value) {
    for (auto& pair : pairs) {
      if (pair.first == key) {
        pair.second = value;
        return;
      }
    }
    pairs.emplace_back(std::move(key), value);
  };
  size_t i = 0;
  // Testing i + 1 rather than size() - 1 avoids wrapping round on an empty list. With three items
  // the loop ends at i = 2 and the last one is the extra value; with four it ends at i = 4 and
  // nothing is left over.
  for (; i + 1 < keyValues.size(); i += 2) put(keyValues[i].Text(), keyValues[i + 1]);
  if (i < keyValues.size()) put(std::string(kExtraValueKey), keyValues[i]);
}

// One sink, one mutex: formatting and writing of a line happen under it.
struct Writer {
  Writer(LineSink s, std::function<core::Time()> c) : sink(std::move(s)), clock(std::move(c)) {}
  // Loggers derived through With share one Writer, so their lines never mix. The clock and the
  // sink both run while this is held, so a slow sink delays every logger sharing it.
  core::Mutex mu;
  LineSink sink ORBIQ_GUARDED_BY(mu);
  std::function<core::Time()> clock;  // immutable
};

// Its own members are constant after construction; With builds a new logger instead of changing
// this one, and the shared Writer holds the only state that needs a lock.
class JSONLineLogger final : public LineLogger {
 public:
  JSONLineLogger(std::shared_ptr<Writer> writer, observability::log::Level threshold,
                 std::string name, Pairs pairs)
      : writer_(std::move(writer)),
        threshold_(threshold),
        name_(std::move(name)),
        pairs_(std::move(pairs)) {}

  void Debug(std::string_view message, const KeyValues& keyValues) override {
    Log(LevelDebug, message, keyValues);
  }
  void Error(std::string_view message, const KeyValues& keyValues) override {
    Log(LevelError, message, keyValues);
  }
  void Info(std::string_view message, const KeyValues& keyValues) override {
    Log(LevelInfo, message, keyValues);
  }
  void Warn(std::string_view message, const KeyValues& keyValues) override {
    Log(LevelWarn, message, keyValues);
  }

  observability::log::Level Level() const override {
    // Any threshold above LevelError is reported as LevelNone, in step with Log, which then drops
    // every message.
    return threshold_ > LevelError ? LevelNone : threshold_;
  }

  std::shared_ptr<Logger> With(const KeyValues& keyValues) override {
    Pairs pairs = pairs_;
    mergePairs(pairs, keyValues);
    return std::make_shared<JSONLineLogger>(writer_, threshold_, name_, std::move(pairs));
  }

  std::shared_ptr<Logger> FromContext(const core::Context& ctx) override {
    return With(ContextualAttributes(ctx));
  }

  void Log(observability::log::Level level, std::string_view message,
           const KeyValues& keyValues) override {
    // Runs before the lock is taken, so a dropped message costs neither waiting nor formatting.
    // The name test also stops levels that have no text for "@level".
    if (threshold_ > LevelError || level < threshold_ || LevelName(level).empty()) return;
    core::MutexLock lock(writer_->mu);
    // Read under the lock, so that timestamps are taken in the same order as the lines are
    // written. Without a configured clock the current time is used.
    core::Time now = writer_->clock ? writer_->clock() : core::Time::Now();
    std::string line = formatLine(level, message, now, keyValues);
    writer_->sink(line);
  }

 private:
  std::string formatLine(observability::log::Level level, std::string_view message,
                         const core::Time& now, const KeyValues& keyValues) const {
    // Kept apart from the attributes so that the fallback line below can be built from these
    // members alone.
    Pairs fixed;
    fixed.emplace_back("@level", Value(LevelName(level)));
    fixed.emplace_back("@message", Value(message));
    fixed.emplace_back("@timestamp", Value(FormatTimestamp(now)));
    if (!name_.empty()) fixed.emplace_back("@module", Value(name_));

    Pairs members = fixed;
    // The order of appending sets precedence, since writeObject lets the later of two equal keys
    // win: fixed members, then those from With, then those of the call. With user=1 from With and
    // user=2 in the call, the line shows user=2.
    for (const auto& pair : pairs_) members.push_back(pair);
    Pairs call;
    mergePairs(call, keyValues);
    for (auto& pair : call) members.push_back(std::move(pair));

    std::string line;
    if (!writeObject(line, members)) {
      fixed.emplace_back("@warn", Value("logging contained values that don't serialize to json"));
      // The failed attempt may have left half an object in the line. The second try drops all
      // attributes but keeps level, message, time and module, so the event itself is still logged.
      line.clear();
      writeObject(line, fixed);
    }
    line += '\n';
    return line;
  }

  // Members sorted by key; for an equal key the later one wins.
  static bool writeObject(std::string& out, const Pairs& members) {
    // Holds views and pointers into members, which must therefore stay unchanged until the object
    // is written. Byte order puts the "@" keys ahead of those that start with a letter.
    std::map<std::string_view, const Value*> sorted;
    for (const auto& [key, value] : members) sorted[key] = &value;
    out += '{';
    bool first = true;
    for (const auto& [key, value] : sorted) {
      if (!first) out += ',';
      first = false;
      core::AppendJsonString(out, key);
      out += ':';
      if (!value->AppendJson(out)) return false;
    }
    out += '}';
    return true;
  }

  const std::shared_ptr<Writer> writer_;
  const observability::log::Level threshold_;
  const std::string name_;
  const Pairs pairs_;  // from With, in first-seen key order
};

const core::ContextKey<KeyValues> contextualAttributesKey;

}  // namespace

std::shared_ptr<LineLogger> NewLineLogger(LineSink sink, LineLoggerOptions options) {
  // Each call makes its own Writer, so two loggers created separately over the same target do not
  // exclude each other.
  auto writer = std::make_shared<Writer>(std::move(sink), std::move(options.clock));
  return std::make_shared<JSONLineLogger>(std::move(writer), options.threshold,
                                          std::move(options.name), Pairs{});
}

int InheritedStderr() {
  static const int fd = [] {
    // Picks the lowest free descriptor from 3 up, clear of the three standard ones, and closes it
    // on exec so that started programs do not inherit it. If the copy fails, descriptor 2 itself
    // is used.
    int copy = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    return copy >= 0 ? copy : STDERR_FILENO;
  }();
  return fd;
}

namespace {
// Takes the copy during static initialisation, before anything can redirect descriptor 2. This
// file is linked whenever DefaultLogger is, so the copy always happens.
[[maybe_unused]] const int inheritedStderrAtStart = InheritedStderr();
}  // namespace

const std::shared_ptr<Logger>& DefaultLogger() {
  static const std::shared_ptr<Logger> logger =
      NewLineLogger(FileDescriptorSink(InheritedStderr()), LineLoggerOptions{});
  return logger;
}

core::Context WithContextualAttributes(const core::Context& ctx, KeyValues keyValues) {
  // A call's context usually has none yet: then the new ones are stored as they are.
  if (const KeyValues* earlier = ctx.Value(contextualAttributesKey)) {
    // Earlier attributes go in front because mergePairs lets later values win: user=1 stored
    // before and user=2 added now makes FromContext log user=2.
    keyValues.insert(keyValues.begin(), earlier->begin(), earlier->end());
  }
  return core::WithValue(ctx, contextualAttributesKey, std::move(keyValues));
}

KeyValues ContextualAttributes(const core::Context& ctx) {
  const KeyValues* attributes = ctx.Value(contextualAttributesKey);
  // Returns a copy, so the caller's list does not depend on the context; with no attributes it is
  // empty, and FromContext then adds nothing to the logger.
  return attributes ? *attributes : KeyValues{};
}

}  // namespace orbiq::observability::log
