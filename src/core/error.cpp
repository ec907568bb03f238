/*
 * Builds errors as shared nodes that are filled in once and then reachable only as const, which is
 * what lets handles be copied and read across threads without locks. Success is the null handle,
 * so the accessors fall back to static empty values. New, Wrap and Join each create a fresh node,
 * and comparison is by node address; the searches walk causes recursively, depth first.
 */
#include "core/error.h"

#include <utility>

namespace orbiq::core {

struct Error::Node {
  std::string message;
  std::vector<Error> causes;
  bool isJoin = false;
  ErrorTraits traits;
};

namespace {
const std::string& emptyString() {
  // Static because message() returns a reference and a success has no node to refer into; built on
  // first use, so it also works while other globals are being initialised.
  static const std::string empty;
  return empty;
}
const std::vector<Error>& emptyCauses() {
  static const std::vector<Error> empty;
  return empty;
}
const ErrorTraits& emptyTraits() {
  static const ErrorTraits empty;
  return empty;
}
}  // namespace

Error Error::New(std::string message, ErrorTraits traits) {
  auto node = std::make_shared<Node>();
  node->message = std::move(message);
  node->traits = traits;
  return Error(std::move(node));
}

Error Error::Wrap(std::string message, Error cause, ErrorTraits traits) {
  auto node = std::make_shared<Node>();
  node->message = std::move(message);
  node->traits = traits;
  // An empty cause is dropped, so a stored cause is never a success.
  if (cause) node->causes.push_back(std::move(cause));
  return Error(std::move(node));
}

const std::string& Error::message() const { return node_ ? node_->message : emptyString(); }

const std::vector<Error>& Error::causes() const { return node_ ? node_->causes : emptyCauses(); }

Error Error::cause() const {
  // A join unwraps to its list, never to one cause, even when only one error remains in it.
  if (!node_ || node_->isJoin || node_->causes.size() != 1) return {};
  return node_->causes.front();
}

bool Error::isJoin() const { return node_ && node_->isJoin; }

const ErrorTraits& Error::traits() const { return node_ ? node_->traits : emptyTraits(); }

Error WrapPrefix(std::string_view prefix, Error cause) {
  // Without a cause there is nothing to keep; the prefix alone still reports the failure.
  if (!cause) return Error::New(std::string(prefix));
  std::string message;
  message.reserve(prefix.size() + 2 + cause.message().size());
  message.append(prefix).append(": ").append(cause.message());
  // The text is complete before the cause is moved away. The new node gets default traits; the
  // cause's kind is still found by searching the chain.
  return Error::Wrap(std::move(message), std::move(cause));
}

Error Join(std::vector<Error> errors) {
  auto node = std::make_shared<Error::Node>();
  node->isJoin = true;
  for (Error& e : errors) {
    if (!e) continue;
    // Looks at the kept causes, not the text, so an error with an empty message still gets its
    // line break. Joining {success, "a", success, "b"} gives "a\nb".
    if (!node->causes.empty()) node->message.push_back('\n');
    node->message.append(e.message());
    node->causes.push_back(std::move(e));
  }
  if (node->causes.empty()) return {};
  return Error(std::move(node));
}

bool Is(const Error& err, const Error& target) {
  // Success matches only success. Further down, an empty target matches nothing, since causes hold
  // no empty errors.
  if (!err) return !target;
  if (err == target) return true;
  for (const Error& c : err.causes()) {
    if (Is(c, target)) return true;
  }
  return false;
}

bool IsDeadlineExceeded(const Error& err) {
  return static_cast<bool>(FindIf(err, [](const ErrorTraits& t) { return t.deadlineExceeded; }));
}

bool IsCanceled(const Error& err) {
  return static_cast<bool>(FindIf(err, [](const ErrorTraits& t) { return t.canceled; }));
}

}  // namespace orbiq::core
