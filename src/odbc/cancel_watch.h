// CancelWatch: while alive, cancels a running ODBC statement (SQLCancel) once a context is done,
// so that a statement past its deadline stops holding its connection and the database. The
// cancel runs on a thread of its own, because the context's callback must not block and
// SQLCancel may; it is repeated until the watch ends, since a cancel sent before the driver has
// begun the statement does nothing. Destruction stops the repeats and waits for a cancel in
// progress, so the statement handle is never used after its owner frees it (nor a later
// statement of the connection cancelled). Created and destroyed on the statement's thread.
#pragma once

#include <sql.h>

#include <functional>
#include <memory>

#include "core/context.h"

namespace orbiq::odbc {

class CancelWatch {
 public:
  CancelWatch(const core::Context& ctx, SQLHSTMT stmt);
  ~CancelWatch();
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;

  // Whether a cancel was sent.
  bool Fired() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::function<bool()> stop_;
};

}  // namespace orbiq::odbc
