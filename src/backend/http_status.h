// HTTP-style status of one query's result and its derivation from an error value. Plain values.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace orbiq::backend {

// An HTTP status code; 0 means "not set".
class Status {
 public:
  constexpr Status(int code = 0) : code_(code) {}   // NOLINT: a status is its code
  constexpr operator int() const { return code_; }  // NOLINT
  constexpr int Code() const { return code_; }

  // 100 to 599 inclusive.
  constexpr bool IsValid() const { return code_ >= 100 && code_ < 600; }
  // The reason phrase of the HTTP status code registry ("Gateway Timeout" for 504); the phrase
  // of 500, "Internal Server Error", for a code that has none.
  std::string_view String() const;

 private:
  int code_;
};

inline constexpr Status StatusOK = 200;
inline constexpr Status StatusUnauthorized = 401;
inline constexpr Status StatusInternal = 500;
inline constexpr Status StatusBadGateway = 502;
inline constexpr Status StatusTimeout = 504;

// Where a failure lies; carried to the host unchanged. Empty when not set.
using ErrorSource = std::string;

// 504 for a time-out, 401 for a permission denial (each on the error itself or directly inside
// a system-call/path wrapper), 502 for a URL, network or refused-connection error anywhere in
// the chain, else 500. Classified on error traits, never on message text.
Status guessErrorStatus(const core::Error& err);
// guessErrorStatus on `err`, then down its chain while it is 500 and each error wraps exactly
// one cause; 500 at a join or at the end of the chain.
Status statusFromError(const core::Error& err);

}  // namespace orbiq::backend
