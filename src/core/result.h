// Result<T>: a value or an error, for operations that produce something or fail.
#pragma once

#include <optional>
#include <utility>

#include "core/error.h"

namespace orbiq::core {

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  // A failure. `err` must be an error; success without a value is a programming error.
  Result(Error err) : error_(std::move(err)) {  // NOLINT: implicit by design
    if (!error_) throw ProgrammingError("Result constructed from an empty error");
  }

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }

  // Accessing the value of a failed result is a programming error.
  T& value() & {
    check();
    return *value_;
  }
  const T& value() const& {
    check();
    return *value_;
  }
  T&& value() && {
    check();
    return std::move(*value_);
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  void check() const {
    if (error_) throw ProgrammingError("value of a failed Result: " + error_.message());
  }
  std::optional<T> value_;
  Error error_;
};

}  // namespace orbiq::core

#define ORBIQ_CONCAT_INNER(a, b) a##b
#define ORBIQ_CONCAT(a, b) ORBIQ_CONCAT_INNER(a, b)

// Returns the error of an expression that yields an Error, when it is one.
#define ORBIQ_RETURN_IF_ERROR(expr)                 \
  do {                                              \
    if (::orbiq::core::Error orbiq_err_ = (expr)) { \
      return orbiq_err_;                            \
    }                                               \
  } while (0)

// `ORBIQ_ASSIGN_OR_RETURN(auto x, Compute());` declares x from a Result, or returns its error.
#define ORBIQ_ASSIGN_OR_RETURN(lhs, expr) \
  ORBIQ_ASSIGN_OR_RETURN_IMPL(ORBIQ_CONCAT(orbiq_result_, __LINE__), lhs, expr)
#define ORBIQ_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                                \
  if (!tmp.ok()) return tmp.error();                \
  lhs = std::move(tmp).value()
