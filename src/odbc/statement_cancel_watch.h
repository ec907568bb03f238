// StatementCancelWatch: while alive, cancels a running ODBC statement (SQLCancel) once a context is
// done, so that a statement past its deadline stops holding its connection and the database.
//
// unixODBC lets SQLCancel run beside the owner's own calls on the statement (that is what it is
// for), but its SQLCancel rewrites the statement's diagnostic records and state without a lock.
// So the cancel is sent only while the owner is inside one of its blocking calls (Run), never
// while it is between calls, reading diagnostics or freeing the statement. The cancel runs on a
// thread of its own (the context's callback must not block, and SQLCancel may), under the mutex
// that Run takes to leave a call, so the owner cannot leave and start another call meanwhile. It
// is repeated, ever less often, while the owner stays in the same call, since a cancel that
// arrives before the driver has begun does nothing. Destruction waits for a cancel in progress.
//
// Created, used and destroyed on the statement's thread. The owner must not enter a blocking
// call with diagnostic records of an earlier call still on the statement (an SQLGetDiagRec or a
// failure the driver manager itself reported, such as a function sequence error), because a
// cancel clears them while the call's own start clears them too.
#pragma once

#include <sql.h>

#include <functional>
#include <memory>
#include <utility>

#include "core/context.h"

namespace orbiq::odbc {

class StatementCancelWatch {
 public:
  StatementCancelWatch(const core::Context& ctx, SQLHSTMT stmt);
  ~StatementCancelWatch();
  StatementCancelWatch(const StatementCancelWatch&) = delete;
  StatementCancelWatch& operator=(const StatementCancelWatch&) = delete;

  // Runs `call`, a call on the statement that may wait for the database (SQLExecute, SQLFetch,
  // SQLFetchScroll, SQLMoreResults, SQLGetData, a catalog function), as one that a cancel may
  // interrupt.
  template <class Call>
  SQLRETURN Run(Call&& call) {
    enter();
    SQLRETURN rc = std::forward<Call>(call)();
    leave();
    return rc;
  }

  // Whether a cancel was sent.
  bool Fired() const;

 private:
  struct State;
  void enter();
  void leave();

  std::shared_ptr<State> state_;
  std::function<bool()> stop_;
};

}  // namespace orbiq::odbc
