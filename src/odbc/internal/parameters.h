// Statement arguments bound as ODBC input parameters. The buffers live in this object, which
// must outlive the statement's execution. Thread-compatible.
#pragma once

#include <sql.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "data/value.h"
#include "odbc/odbc_driver.h"

namespace orbiq::odbc {

class Parameters {
 public:
  // Binds args[i] as parameter i+1; a kind without an ODBC form is an error. Times are written
  // as wall times of the options' zone (not null), and the driver's messages hide its secrets.
  core::Error Bind(SQLHSTMT stmt, const std::vector<data::Value>& args,
                   const ConnectionOptions& options);

 private:
  struct Param {
    SQLSMALLINT cType = 0;
    SQLSMALLINT sqlType = 0;
    SQLULEN columnSize = 0;
    SQLSMALLINT digits = 0;
    SQLLEN indicator = 0;
  };
  std::vector<Param> params_;
  std::vector<std::vector<uint64_t>> storage_;  // aligned buffers
};

}  // namespace orbiq::odbc
