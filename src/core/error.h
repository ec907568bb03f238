// Folder core: what every other folder builds on: errors as values and Result, the context
// (cancellation, deadlines, values), time, strings, JSON reading and writing, mutexes the
// thread-safety analysis understands, and the process-wide exit rule. It depends on no folder.
//
// Errors as values. An empty `Error` means success; a non-empty one carries a message, an
// optional chain (one cause, or several for a join) and classification traits, so callers can
// recognise fixed values (`Is`) and kinds (deadline, time-out, ...) anywhere in a chain without
// parsing text. Errors are immutable and cheap to copy; safe to share between threads.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orbiq::core {

// Kinds that callers classify errors by. They belong to one node of a chain.
struct ErrorTraits {
  bool deadlineExceeded = false;   // a context deadline passed
  bool canceled = false;           // a context was cancelled
  bool timeout = false;            // any time-out (deadlines, I/O time-outs)
  bool permissionDenied = false;   // EACCES / EPERM and the like
  bool connectionRefused = false;  // ECONNREFUSED
  bool networkOperation = false;   // a failed network operation (dial, read, write)
  bool urlError = false;           // a failed URL request
  bool systemWrapper = false;      // a wrapper naming a path, link or system call around its cause
  std::optional<int> grpcCode;     // a gRPC status code carried by this error
};

// The gRPC status codes that layers without gRPC give their errors (ErrorTraits::grpcCode), by
// grpc::StatusCode's numbers (the adapters, which turn them into statuses, check that they agree).
inline constexpr int kGrpcUnimplemented = 12;

class [[nodiscard]] Error {
 public:
  Error() = default;  // success

  // A new error with this message and no cause. Each call makes a distinct identity.
  static Error New(std::string message, ErrorTraits traits = {});
  // A new error with the given message whose chain keeps `cause` (empty cause: no chain).
  static Error Wrap(std::string message, Error cause, ErrorTraits traits = {});

  // True when this is an error (not success).
  explicit operator bool() const { return node_ != nullptr; }
  bool ok() const { return node_ == nullptr; }

  // The full message ("" for success).
  const std::string& message() const;
  // The directly wrapped errors: none, one, or several (a join).
  const std::vector<Error>& causes() const;
  // The single direct cause; empty when there is none or several.
  Error cause() const;
  bool isJoin() const;
  const ErrorTraits& traits() const;

  // Identity comparison: two handles of the same error value.
  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }
  friend bool operator!=(const Error& a, const Error& b) { return a.node_ != b.node_; }

 private:
  struct Node;
  friend Error Join(std::vector<Error> errors);
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// Shorthands for Error::New / Error::Wrap.
inline Error NewError(std::string message, ErrorTraits traits = {}) {
  return Error::New(std::move(message), traits);
}
inline Error Wrap(std::string message, Error cause, ErrorTraits traits = {}) {
  return Error::Wrap(std::move(message), std::move(cause), traits);
}
// The "%s: %w" / "%w: %s" shapes: message is `prefix + ": " + cause.message()` and the chain
// keeps the cause.
Error WrapPrefix(std::string_view prefix, Error cause);
// Joins the non-empty errors; the message is their messages separated by line breaks. No
// non-empty error gives success; a single one still becomes a join node.
Error Join(std::vector<Error> errors);

// Whether `target` (an identity) appears anywhere in err's chain, through single and joined
// causes, err itself included.
bool Is(const Error& err, const Error& target);
// The first node of the chain (depth first, err itself first) whose traits satisfy `pred`.
template <class Pred>
Error FindIf(const Error& err, Pred pred);
// Trait searches through the whole chain.
bool IsDeadlineExceeded(const Error& err);
bool IsCanceled(const Error& err);

// Raised for programming errors (misuse that host input cannot cause). Carries the exact text.
class ProgrammingError : public std::logic_error {
 public:
  explicit ProgrammingError(const std::string& what) : std::logic_error(what) {}
};

template <class Pred>
Error FindIf(const Error& err, Pred pred) {
  if (!err) return {};
  if (pred(err.traits())) return err;
  for (const Error& c : err.causes()) {
    if (Error found = FindIf(c, pred)) return found;
  }
  return {};
}

}  // namespace orbiq::core
