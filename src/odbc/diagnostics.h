// ODBC handles and diagnostics. `Handle` owns one ODBC handle and frees it on destruction.
// `DiagError` turns a failed call's diagnostic records into the layer's error form:
// "FunctionName: {SQLSTATE} message", one line per record, with a connection's secrets hidden in
// the messages (drivers quote host names, databases and users as they were given).
// Thread-compatible.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/secret_mask.h"

namespace orbiq::odbc {

class Handle {
 public:
  Handle() = default;
  Handle(SQLSMALLINT type, SQLHANDLE handle) : type_(type), handle_(handle) {}
  Handle(Handle&& o) noexcept : type_(o.type_), handle_(std::exchange(o.handle_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      type_ = o.type_;
      handle_ = std::exchange(o.handle_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  SQLHANDLE get() const { return handle_; }
  SQLSMALLINT type() const { return type_; }
  explicit operator bool() const { return handle_ != SQL_NULL_HANDLE; }
  void reset() {
    if (handle_ != SQL_NULL_HANDLE) SQLFreeHandle(type_, handle_);
    handle_ = SQL_NULL_HANDLE;
  }

 private:
  SQLSMALLINT type_ = 0;
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

struct DiagRecord {
  std::string state;
  std::string message;
};

// The handle's diagnostic records, in order, with `secrets` (when not null) hidden in their
// messages.
std::vector<DiagRecord> DiagRecords(SQLSMALLINT handleType, SQLHANDLE handle,
                                    const core::SecretMask* secrets);

// "communication link failure": in the chain of an error whose records hold state 08S01. The
// connection marks itself bad then; whether the failed call may be repeated is the caller's
// to decide (only when nothing of it reached the server).
extern const core::Error ErrorLinkFailure;

// The error of a failed call of `api`, with `secrets` (when not null) hidden.
core::Error DiagError(std::string_view api, SQLSMALLINT handleType, SQLHANDLE handle,
                      const core::SecretMask* secrets);
// The same from records already read.
core::Error DiagError(std::string_view api, const std::vector<DiagRecord>& records);

}  // namespace orbiq::odbc
