#include "odbc/internal/environment_handle.h"

#include <odbcinst.h>
#include <sqlext.h>

#include <cstdlib>
#include <string_view>

#include "core/strings.h"
#include "odbc/diagnostics.h"

namespace orbiq::odbc {

namespace {

struct Env {
  Handle handle;
  core::Error err;
  bool driverManagerPools = false;
};

// odbcinst.ini's [ODBC] Pooling, read as unixODBC reads it (Yes, On or 1, in any letter case;
// "true" is taken for on too, which costs only a needless check of abandoned connections).
bool poolingConfigured() {
  char value[16] = {};
  SQLGetPrivateProfileString("ODBC", "Pooling", "", value, sizeof value, "ODBCINST.INI");
  const std::string_view on(value);
  return core::EqualFold(on, "yes") || core::EqualFold(on, "on") || on == "1" ||
         core::EqualFold(on, "true");
}

// Without a client encoding of its own, psqlODBC learns one from setlocale(LC_CTYPE, "") on
// every connect: that switches the whole process's character type to the environment's, and two
// connects at once read a locale name the other call has just freed. Text is UTF-8 throughout
// here, so that is the encoding to ask for; a value already set is the user's. setenv is not
// safe beside other threads' getenv or time-zone calls, so it runs during static initialization,
// while the process has its main thread only (every program that connects links this file).
[[maybe_unused]] const bool kClientEncodingChosen =
    ::setenv("PGCLIENTENCODING", "UTF8", /*overwrite=*/0) == 0;

Env* makeEnv() {
  auto* env = new Env;
  env->driverManagerPools = poolingConfigured();
  // Process-wide pooling must be chosen before the environment is allocated.
  SQLSetEnvAttr(SQL_NULL_HANDLE, SQL_ATTR_CONNECTION_POOLING,
                reinterpret_cast<SQLPOINTER>(SQL_CP_ONE_PER_DRIVER), SQL_IS_UINTEGER);
  SQLHENV h = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h))) {
    env->err = core::NewError("SQLAllocHandle: unable to allocate an ODBC environment");
    return env;
  }
  env->handle = Handle(SQL_HANDLE_ENV, h);
  if (!SQL_SUCCEEDED(
          SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
    env->err = DiagError("SQLSetEnvAttr", SQL_HANDLE_ENV, h, nullptr);
    return env;
  }
  SQLSetEnvAttr(h, SQL_ATTR_CP_MATCH, reinterpret_cast<SQLPOINTER>(SQL_CP_STRICT_MATCH), 0);
  return env;
}

Env& env() {
  // Never destroyed: see the header.
  static Env* env = makeEnv();
  return *env;
}

}  // namespace

core::Result<SQLHENV> EnvironmentHandle() {
  if (env().err) return env().err;
  return static_cast<SQLHENV>(env().handle.get());
}

bool DriverManagerPools() { return env().driverManagerPools; }

}  // namespace orbiq::odbc
