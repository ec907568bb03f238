// Fuzzes the secret mask, on its own and on real driver messages. Input: secrets and a text,
// separated by NUL bytes (the last piece is the text). The mask must hide every byte that lies in
// an occurrence of a secret (any ASCII letter case), each run of overlapping occurrences as one
// mask, and change nothing else: the result must equal a naive model that marks every occurrence
// first. UTF-8 text and secrets give UTF-8. An error masked for the host says the same, and is
// the error itself when there was nothing to hide. The same text then goes through the SQLite
// ODBC driver, whose "no such table" message quotes it: the diagnostics read with the mask must
// be the model of the diagnostics read without it, long messages (a second read) included.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/secret_mask.h"
#include "core/strings.h"
#include "fuzz_bytes.h"
#include "odbc/diagnostics.h"
#include "plugin/masked_error.h"

using namespace orbiq;
using fuzz::require;

namespace {

// Every occurrence of every secret as [begin, end), merged where they overlap; touching
// occurrences stay apart, as each is one mask.
std::string model(std::string_view text, const std::vector<std::string>& secrets) {
  std::vector<std::pair<size_t, size_t>> hits;
  for (const std::string& secret : secrets) {
    if (secret.empty() || secret.size() > text.size()) continue;
    for (size_t at = 0; at + secret.size() <= text.size(); ++at) {
      if (core::EqualFold(text.substr(at, secret.size()), secret)) {
        hits.emplace_back(at, at + secret.size());
      }
    }
  }
  std::sort(hits.begin(), hits.end());
  std::string out;
  size_t pos = 0;
  for (size_t i = 0; i < hits.size();) {
    const size_t begin = hits[i].first;
    size_t end = hits[i].second;
    for (++i; i < hits.size() && hits[i].first < end; ++i) end = std::max(end, hits[i].second);
    out.append(text.substr(pos, begin - pos));
    out.append(core::SecretMask::kMask);
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

// One in-memory SQLite database through the driver manager, for the whole run.
SQLHENV environment = SQL_NULL_HANDLE;
SQLHDBC connection = SQL_NULL_HANDLE;

void connectSqlite() {
  const char kConnect[] = "Driver=SQLite3;Database=:memory:;";
  SQLCHAR out[256];
  SQLSMALLINT outLength = 0;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment)) ||
      !SQL_SUCCEEDED(SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION,
                                   reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)) ||
      !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection)) ||
      !SQL_SUCCEEDED(SQLDriverConnect(connection, nullptr,
                                      reinterpret_cast<SQLCHAR*>(const_cast<char*>(kConnect)),
                                      SQL_NTS, out, sizeof out, &outLength, SQL_DRIVER_NOPROMPT))) {
    std::fprintf(stderr, "secret_mask_fuzz: cannot connect with %s\n", kConnect);
    std::abort();
  }
}

// The statement's diagnostics after a query on a table named `name`, which does not exist.
void checkDriverMessages(std::string_view name, const core::SecretMask& mask,
                         const std::vector<std::string>& secrets) {
  std::string sql = "SELECT * FROM \"";
  for (char c : name) {
    if (c == '\0') continue;
    if (c == '"') sql += '"';
    sql += c;
  }
  sql += '"';
  SQLHSTMT raw = SQL_NULL_HANDLE;
  require(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection, &raw)));
  odbc::Handle statement(SQL_HANDLE_STMT, raw);
  const SQLRETURN rc = SQLExecDirect(raw, reinterpret_cast<SQLCHAR*>(sql.data()),
                                     static_cast<SQLINTEGER>(sql.size()));
  if (SQL_SUCCEEDED(rc)) return;
  const std::vector<odbc::DiagRecord> plain = odbc::DiagRecords(SQL_HANDLE_STMT, raw, nullptr);
  const std::vector<odbc::DiagRecord> masked = odbc::DiagRecords(SQL_HANDLE_STMT, raw, &mask);
  require(!plain.empty() && masked.size() == plain.size());
  std::string want = "SQLExecDirect: ";
  for (size_t i = 0; i < plain.size(); ++i) {
    require(masked[i].state == plain[i].state);
    require(masked[i].message == model(plain[i].message, secrets));
    want += (i > 0 ? "\n{" : "{") + plain[i].state + "} " + masked[i].message;
  }
  require(odbc::DiagError("SQLExecDirect", SQL_HANDLE_STMT, raw, &mask).message() == want);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  connectSqlite();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> secrets;
  for (size_t nul; (nul = input.find('\0')) != std::string_view::npos;) {
    secrets.emplace_back(input.substr(0, nul));
    input.remove_prefix(nul + 1);
  }
  const std::string_view text = input;
  const core::SecretMask mask(secrets);
  require(mask.Empty() ==
          std::all_of(secrets.begin(), secrets.end(), [](auto& s) { return s.empty(); }));

  const std::string hidden = mask.Apply(text);
  require(hidden == model(text, secrets));
  const bool utf8 =
      core::IsValidUtf8(text) &&
      std::all_of(secrets.begin(), secrets.end(), [](auto& s) { return core::IsValidUtf8(s); });
  if (utf8) require(core::IsValidUtf8(hidden));

  const core::Error err = core::NewError(std::string(text));
  const core::Error shown = plugin::MaskedError(mask, err);
  require(shown.message() == hidden);
  if (hidden == text) require(core::Is(shown, err));

  checkDriverMessages(text, mask, secrets);
  return 0;
}
