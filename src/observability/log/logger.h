// Folder observability/log: how the plugin logs (host-readable JSON lines, the plain-text
// logger of standalone mode). The lowest layer of observability: it knows nothing of calls.
//
// The logger interface that all code of the plugin logs through, the host-readable line logger
// behind it, and the contextual attributes that travel in a call's context.
//
// A line logger writes one compact JSON object per call ("@level", "@message", "@timestamp",
// then the pairs, keys sorted) through a shared writer; the writer's mutex covers formatting and
// writing, so lines of concurrent calls never interleave. Loggers are immutable and safe to use
// from any number of threads; `With` and `FromContext` make new loggers sharing the writer.
//
//   auto logger = observability::log::DefaultLogger();
//   logger->Warn("query failed: boom. Retrying 2 times");
//   logger->Info("instance created", {"dsUID", uid, "attempt", 3, "error", err});
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/time.h"

namespace orbiq::observability::log {

// Log levels; a logger writes calls at or above its threshold. A threshold above LevelError
// switches a logger off.
enum Level : int32_t {
  LevelNone = 0,
  LevelTrace = 1,
  LevelDebug = 2,
  LevelInfo = 3,
  LevelWarn = 4,
  LevelError = 5,
};
// "trace", "debug", "info", "warn", "error"; "" for anything else.
std::string_view LevelName(Level level);

// One item of a key/value list: text, numbers, booleans, errors, lists, maps, or any JSON
// document (for records). Implicit constructors keep call sites short.
class Value {
 public:
  enum class Kind { Null, Bool, Int, Uint, Float, String, Error, List, Map, Json };

  Value() = default;  // JSON null
  Value(std::nullptr_t) {}
  Value(bool v) : kind_(Kind::Bool), bool_(v) {}
  template <class T,
            std::enable_if_t<
                std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>, int> = 0>
  Value(T v) : kind_(Kind::Int), int_(v) {}
  template <class T,
            std::enable_if_t<
                std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_signed_v<T>, int> = 0>
  Value(T v) : kind_(Kind::Uint), uint_(v) {}
  Value(double v) : kind_(Kind::Float), float_(v) {}
  Value(float v) : kind_(Kind::Float), float_(v) {}
  Value(const char* v) : kind_(Kind::String), string_(v ? v : "") {}
  // Other pointers would silently become booleans.
  template <class T>
  Value(T*) = delete;
  Value(std::string_view v) : kind_(Kind::String), string_(v) {}
  Value(std::string v) : kind_(Kind::String), string_(std::move(v)) {}
  // An error is written as its message; the empty (success) error as null.
  Value(core::Error v);
  Value(const std::vector<Value>& list);
  Value(const std::vector<std::string>& list);
  Value(const std::map<std::string, Value>& map);
  Value(const std::map<std::string, std::string>& map);
  // Any JSON document, written as is (a record's JSON form).
  static Value FromJson(core::json::Json json);

  Kind kind() const { return kind_; }

  // The default text form: text unchanged, numbers in decimal, true/false, an error's message,
  // lists and maps as their JSON.
  std::string Text() const;

  // Appends the JSON form to `out`; false when the value has none (a NaN or infinite number,
  // anywhere inside), and then `out` is left in an unspecified state.
  bool AppendJson(std::string& out) const;

 private:
  struct Shared;
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double float_ = 0;
  std::string string_;
  std::shared_ptr<const Shared> shared_;  // error, list, map or JSON document
};

// Alternating keys and values. An odd trailing value is logged under "EXTRA_VALUE_AT_END".
using KeyValues = std::vector<Value>;

class Logger {
 public:
  virtual ~Logger() = default;

  virtual void Debug(std::string_view message, const KeyValues& keyValues = {}) = 0;
  virtual void Error(std::string_view message, const KeyValues& keyValues = {}) = 0;
  // A logger that adds the context's contextual attributes to every line.
  virtual std::shared_ptr<Logger> FromContext(const core::Context& ctx) = 0;
  virtual void Info(std::string_view message, const KeyValues& keyValues = {}) = 0;
  // The threshold; LevelNone when the logger is switched off.
  virtual observability::log::Level Level() const = 0;
  virtual void Warn(std::string_view message, const KeyValues& keyValues = {}) = 0;
  // A logger that adds these pairs to every line (a new value replaces an old one's key).
  virtual std::shared_ptr<Logger> With(const KeyValues& keyValues) = 0;
};

// Receives one complete line (line feed included). Called under the writer's mutex.
using LineSink = std::function<void(std::string_view line)>;
// Writes each line with write(2) in full (retrying short writes and EINTR). Does not own `fd`.
LineSink FileDescriptorSink(int fd);

struct LineLoggerOptions {
  Level threshold = LevelDebug;
  std::string name;  // written as "@module" when not empty
  // Source of "@timestamp"; the local time when empty.
  std::function<core::Time()> clock;
};
// The host-readable line logger. Beyond the interface it logs at any level (trace included).
class LineLogger : public Logger {
 public:
  virtual void Log(observability::log::Level level, std::string_view message,
                   const KeyValues& keyValues) = 0;
  void Trace(std::string_view message, const KeyValues& keyValues = {}) {
    Log(LevelTrace, message, keyValues);
  }
};
// A line logger over a new writer (with its own mutex).
std::shared_ptr<LineLogger> NewLineLogger(LineSink sink, LineLoggerOptions options = {});

// The "@timestamp" form: 2024-03-01T14:05:09.123456+01:00 (Z for UTC).
std::string FormatTimestamp(const core::Time& time);

// A descriptor of the standard error the process inherited, duplicated during static
// initialisation so that later redirections of descriptor 2 do not affect it.
int InheritedStderr();

// The process logger: threshold debug, no name, writing to InheritedStderr().
const std::shared_ptr<Logger>& DefaultLogger();

// Contextual attributes: a key/value list kept in the context.
// Returns a context whose attributes are those of `ctx` (if any) followed by `keyValues`.
core::Context WithContextualAttributes(const core::Context& ctx, KeyValues keyValues);
// The attributes of `ctx`; empty when it holds none.
KeyValues ContextualAttributes(const core::Context& ctx);

// The plain-text path (standalone mode): "2024/03/01 14:05:09 message\n", local time, a line
// feed added when the message has none. Thread-safe; one mutex per logger.
class PlainTextLogger {
 public:
  explicit PlainTextLogger(LineSink sink, std::function<core::Time()> clock = {});
  void Print(std::string_view message);

 private:
  struct State;
  std::shared_ptr<State> state_;
};
// The plain-text logger writing to InheritedStderr().
PlainTextLogger& StandardPlainTextLogger();

}  // namespace orbiq::observability::log
