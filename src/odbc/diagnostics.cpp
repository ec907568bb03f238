/*
 * Reads the diagnostic records an ODBC call left on a handle and folds them into one error.
 * DiagRecords fetches and masks them, DiagError formats the list, and the overload taking a handle
 * chains the two. This has to happen before the handle is used for another ODBC call, which
 * discards the records.
 */
#include "odbc/diagnostics.h"

#include <algorithm>

namespace orbiq::odbc {

const core::Error ErrorLinkFailure = core::NewError("communication link failure");

std::vector<DiagRecord> DiagRecords(SQLSMALLINT handleType, SQLHANDLE handle,
                                    const core::SecretMask* secrets) {
  std::vector<DiagRecord> out;
  if (handle == SQL_NULL_HANDLE) return out;
  // Records count from 1; asking past the last one does not succeed, which ends the loop.
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    std::string message(512, '\0');
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRec(handleType, handle, i, state, &native,
                                 reinterpret_cast<SQLCHAR*>(message.data()),
                                 static_cast<SQLSMALLINT>(message.size()), &length);
    // The length leaves out the terminator, so 511 bytes just fit. A 600-byte message reports 600,
    // the buffer grows to 601 and the same record is read again.
    if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(message.size())) {
      message.assign(static_cast<size_t>(length) + 1, '\0');
      rc = SQLGetDiagRec(handleType, handle, i, state, &native,
                         reinterpret_cast<SQLCHAR*>(message.data()),
                         static_cast<SQLSMALLINT>(message.size()), &length);
    }
    if (!SQL_SUCCEEDED(rc)) break;
    message.resize(std::min<size_t>(static_cast<size_t>(length), message.size()));
    // Some drivers count the terminator or leave it inside the returned length.
    while (!message.empty() && message.back() == '\0') message.pop_back();
    if (secrets != nullptr && !secrets->Empty()) message = secrets->Apply(message);
    out.push_back({reinterpret_cast<const char*>(state), std::move(message)});
  }
  return out;
}

core::Error DiagError(std::string_view api, const std::vector<DiagRecord>& records) {
  std::string text(api);
  text += ": ";
  bool linkFailure = false;
  for (size_t i = 0; i < records.size(); ++i) {
    if (i > 0) text += '\n';
    text += '{';
    text += records[i].state;
    text += "} ";
    text += records[i].message;
    // The state counts in whichever record it appears, not just the first.
    if (records[i].state == "08S01") linkFailure = true;
  }
  if (linkFailure) return core::Wrap(std::move(text), ErrorLinkFailure);
  return core::NewError(std::move(text));
}

core::Error DiagError(std::string_view api, SQLSMALLINT handleType, SQLHANDLE handle,
                      const core::SecretMask* secrets) {
  return DiagError(api, DiagRecords(handleType, handle, secrets));
}

}  // namespace orbiq::odbc
