/*
 * Turns query arguments into ODBC input parameters and binds them to a statement. Bind passes each
 * value through formOf, which settles nulls, and plainForm, which picks the C type, SQL type and
 * size and copies the value into a byte string. Bind then copies those bytes into storage_ and
 * hands the driver pointers into params_ and storage_. The driver reads through them when the
 * statement runs, so both must stay unchanged until then.
 */
#include "odbc/internal/parameters.h"

#include <sqlext.h>

#include <cstring>
#include <type_traits>

#include "odbc/diagnostics.h"

namespace orbiq::odbc {

namespace {

template <class T>
std::string bytesOf(const T& v) {
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

struct ParamForm {
  SQLSMALLINT cType, sqlType;
  SQLULEN size;
  SQLSMALLINT digits;
  std::string bytes;
  bool null = false;
};

// The branches are tried in order at compile time: bool and uint64_t are integral too, so they
// must come before the general integer branch, which would send them as signed 64-bit values.
template <class T>
ParamForm plainForm(const T& v, const core::TimeZone& zone) {
  if constexpr (std::is_same_v<T, bool>) {
    SQLCHAR b = v ? 1 : 0;
    return {SQL_C_BIT, SQL_BIT, 1, 0, bytesOf(b)};
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    double d = v;
    return {SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, bytesOf(d)};
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    SQLUBIGINT u = v;
    return {SQL_C_UBIGINT, SQL_BIGINT, 20, 0, bytesOf(u)};
  } else if constexpr (std::is_integral_v<T>) {
    SQLBIGINT i = v;
    return {SQL_C_SBIGINT, SQL_BIGINT, 19, 0, bytesOf(i)};
  } else if constexpr (std::is_same_v<T, data::EnumItemIndex>) {
    SQLBIGINT i = v.value;
    return {SQL_C_SBIGINT, SQL_BIGINT, 19, 0, bytesOf(i)};
  } else if constexpr (std::is_same_v<T, std::string>) {
    // An empty string declares a column size of 1, while the indicator set in Bind still gives its
    // length as 0.
    return {SQL_C_CHAR, SQL_VARCHAR, v.size() > 0 ? v.size() : 1, 0, v};
  } else if constexpr (std::is_same_v<T, data::RawJson>) {
    return {SQL_C_CHAR, SQL_VARCHAR, v.bytes.size() > 0 ? v.bytes.size() : 1, 0, v.bytes};
  } else if constexpr (std::is_same_v<T, data::Bytes>) {
    return {SQL_C_BINARY, SQL_VARBINARY, v.data.size() > 0 ? v.data.size() : 1, 0, v.data};
  } else if constexpr (std::is_same_v<T, core::Time>) {
    core::Time::Civil c = zone.In(v).ToCivil();
    SQL_TIMESTAMP_STRUCT ts{};
    ts.year = static_cast<SQLSMALLINT>(c.year);
    ts.month = static_cast<SQLUSMALLINT>(c.month);
    ts.day = static_cast<SQLUSMALLINT>(c.day);
    ts.hour = static_cast<SQLUSMALLINT>(c.hour);
    ts.minute = static_cast<SQLUSMALLINT>(c.minute);
    ts.second = static_cast<SQLUSMALLINT>(c.second);
    // ODBC counts the fraction in billionths of a second, so nanoseconds go in unscaled.
    ts.fraction = static_cast<SQLUINTEGER>(c.nanos);
    return {SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 29, 9, bytesOf(ts)};
  } else {
    static_assert(sizeof(T) == 0, "unhandled parameter kind");
  }
}

ParamForm formOf(const data::Value& value, const core::TimeZone& zone) {
  return std::visit(
      [&zone](const auto& v) -> ParamForm {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, data::Null>) {
          ParamForm f{SQL_C_CHAR, SQL_VARCHAR, 1, 0, ""};
          f.null = true;
          return f;
        } else if constexpr (requires {
                               v.has_value();
                               typename T::value_type;
                             }) {
          if (!v.has_value()) {
            // The default value serves only to get the types from plainForm: an empty optional
            // integer is declared SQL_BIGINT, where an untyped Null is declared SQL_VARCHAR.
            ParamForm f = plainForm(typename T::value_type{}, zone);
            f.null = true;
            return f;
          }
          return plainForm(*v, zone);
        } else {
          return plainForm(v, zone);
        }
      },
      value);
}

}  // namespace

core::Error Parameters::Bind(SQLHSTMT stmt, const std::vector<data::Value>& args,
                             const ConnectionOptions& options) {
  params_.clear();
  storage_.clear();
  // SQLBindParameter keeps the address of p.indicator, so params_ must not reallocate while it
  // grows.
  params_.reserve(args.size());
  storage_.reserve(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    ParamForm f = formOf(args[i], *options.zone);
    Param& p = params_.emplace_back();
    p.cType = f.cType;
    p.sqlType = f.sqlType;
    p.columnSize = f.size;
    p.digits = f.digits;
    p.indicator = f.null ? SQL_NULL_DATA : static_cast<SQLLEN>(f.bytes.size());
    // f ends with this iteration, so its bytes need a copy that outlives it. A size of 0 gives one
    // element and 8 gives two, so buf.data() has memory behind it even for an empty value.
    auto& buf = storage_.emplace_back((f.bytes.size() + 8) / 8, 0);
    std::memcpy(buf.data(), f.bytes.data(), f.bytes.size());
    SQLRETURN rc = SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
                                    p.cType, p.sqlType, p.columnSize, p.digits, buf.data(),
                                    static_cast<SQLLEN>(f.bytes.size()), &p.indicator);
    if (!SQL_SUCCEEDED(rc)) {
      return DiagError("SQLBindParameter", SQL_HANDLE_STMT, stmt, options.secrets.get());
    }
  }
  return {};
}

}  // namespace orbiq::odbc
