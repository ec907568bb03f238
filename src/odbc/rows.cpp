/*
 * Reads the result sets of an executed statement row by row, fetching rows in blocks where the
 * driver allows it. Describe must run before the first Next: it reads the column descriptions,
 * decides which columns to bind and registers their buffers with the driver. Next steps through
 * the block at hand and calls SQLFetch when it is used up; Scan then takes each cell from its
 * bound buffer, or through SQLGetData when the column is unbound or the value did not fit. A
 * failed driver call is kept in err_, which stops further Next and NextResultSet calls.
 * NextResultSet drops the old bindings and describes again.
 */
#include "odbc/rows.h"

#include <sqlext.h>

#include <algorithm>
#include <cstring>

#include "odbc/odbc_driver.h"

namespace orbiq::odbc {

namespace {

// Text and binary columns declared longer than this are read with SQLGetData only.
constexpr SQLULEN kMaxBoundChars = 1024;
// Bound buffers of one block stay near this size; blocks hold at most kMaxRowset rows.
constexpr size_t kBlockBytes = 1 << 20;
constexpr size_t kMaxRowset = 1024;
// Piece size for SQLGetData of long values.
constexpr size_t kPiece = 8192;

// Rounds up to a multiple of 8: 41 becomes 48, and 48 stays 48.
size_t roundUp8(size_t n) { return (n + 7) & ~size_t{7}; }

bool isVariable(CellKind k) {
  return k == CellKind::Chars || k == CellKind::Binary || k == CellKind::WideChars;
}

// C type and element size of a fixed-size kind.
SQLSMALLINT fixedCType(CellKind k, size_t* size) {
  switch (k) {
    case CellKind::Int32: *size = sizeof(SQLINTEGER); return SQL_C_SLONG;
    case CellKind::Int64: *size = sizeof(SQLBIGINT); return SQL_C_SBIGINT;
    case CellKind::Float64: *size = sizeof(SQLDOUBLE); return SQL_C_DOUBLE;
    case CellKind::Bool: *size = sizeof(SQLCHAR); return SQL_C_BIT;
    case CellKind::Date: *size = sizeof(SQL_DATE_STRUCT); return SQL_C_TYPE_DATE;
    case CellKind::TimeOfDay: *size = sizeof(SQL_TIME_STRUCT); return SQL_C_TYPE_TIME;
    case CellKind::Timestamp: *size = sizeof(SQL_TIMESTAMP_STRUCT); return SQL_C_TYPE_TIMESTAMP;
    case CellKind::Time2: *size = sizeof(SsTime2); return SQL_C_BINARY;
    case CellKind::Guid: *size = sizeof(SQLGUID); return SQL_C_GUID;
    default: *size = 0; return 0;
  }
}

// Copies the bytes out instead of casting the pointer, so p needs no particular alignment or
// object type.
template <class T>
T load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

data::Value fixedValue(CellKind k, const void* p, LocalClock& clock) {
  switch (k) {
    case CellKind::Int32: return static_cast<int32_t>(load<SQLINTEGER>(p));
    case CellKind::Int64: return static_cast<int64_t>(load<SQLBIGINT>(p));
    case CellKind::Float64: return static_cast<double>(load<SQLDOUBLE>(p));
    case CellKind::Bool: return load<SQLCHAR>(p) != 0;
    case CellKind::Date: return DateValue(load<SQL_DATE_STRUCT>(p), clock);
    case CellKind::TimeOfDay: return TimeOfDayValue(load<SQL_TIME_STRUCT>(p), clock);
    case CellKind::Timestamp: return TimestampValue(load<SQL_TIMESTAMP_STRUCT>(p), clock);
    case CellKind::Time2: return Time2Value(load<SsTime2>(p), clock);
    case CellKind::Guid: return GuidText(load<SQLGUID>(p));
    default: return data::Null{};
  }
}

// n counts bytes, not characters. Wide text is converted to UTF-8, so all three variable kinds
// come out as data::Bytes.
data::Value variableValue(CellKind k, const char* p, size_t n) {
  if (k == CellKind::WideChars) {
    std::vector<SQLWCHAR> units(n / sizeof(SQLWCHAR));
    std::memcpy(units.data(), p, units.size() * sizeof(SQLWCHAR));
    return data::Bytes{Utf16ToUtf8(units.data(), units.size())};
  }
  return data::Bytes{std::string(p, n)};
}

// Bytes the driver adds after a value. Its length indicator leaves them out, but the buffer must
// have room for them; binary data has no terminator.
size_t terminatorOf(CellKind k) {
  if (k == CellKind::Chars) return 1;
  if (k == CellKind::WideChars) return sizeof(SQLWCHAR);
  return 0;
}

}  // namespace

// conn is kept as a plain pointer that planBinding and fail use later, so the connection must
// outlive those calls.
Rows::Rows(Connection* conn, Handle stmt, core::Context ctx, std::unique_ptr<CancelWatch> watch)
    : conn_(conn), stmt_(std::move(stmt)), ctx_(std::move(ctx)), watch_(std::move(watch)) {}

Rows::~Rows() { Close(); }

core::Error Rows::fail(std::string_view api) {
  auto records = DiagRecords(SQL_HANDLE_STMT, stmt_.get());
  // Once the context is done, its error replaces the driver's, since the failure is then likely
  // just the effect of the cancel.
  if (core::Error done = ctx_.Err()) {
    err_ = done;
  } else {
    err_ = conn_->Note(DiagError(api, records));
  }
  return err_;
}

core::Error Rows::Describe() {
  std::vector<SQLULEN> sizes;
  ORBIQ_RETURN_IF_ERROR(describeColumns(&sizes));
  ORBIQ_RETURN_IF_ERROR(bindBuffers(planBinding(sizes)));
  fetchedCells_.assign(columns_.size(), std::nullopt);
  fetched_ = 0;
  row_ = 0;
  haveRow_ = false;
  // A statement without result columns has no cursor to fetch from, so Next returns false without
  // calling SQLFetch.
  done_ = columns_.empty();
  return {};
}

core::Error Rows::describeColumns(std::vector<SQLULEN>* sizes) {
  SQLHSTMT stmt = stmt_.get();
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(stmt, &count))) return fail("SQLNumResultCols");
  columns_.clear();
  columns_.resize(static_cast<size_t>(count));
  sizes->assign(columns_.size(), 0);
  for (SQLUSMALLINT i = 0; i < static_cast<SQLUSMALLINT>(count); ++i) {
    Column& c = columns_[i];
    std::string name(256, '\0');
    SQLSMALLINT nameLength = 0, digits = 0, nullable = 0;
    SQLRETURN rc = SQLDescribeCol(stmt, i + 1, reinterpret_cast<SQLCHAR*>(name.data()),
                                  static_cast<SQLSMALLINT>(name.size()), &nameLength, &c.sqlType,
                                  &(*sizes)[i], &digits, &nullable);
    // nameLength leaves out the terminator, so a 256-byte name does not fit the 256-byte buffer.
    // The second call then gets 257 bytes.
    if (SQL_SUCCEEDED(rc) && static_cast<size_t>(nameLength) >= name.size()) {
      name.assign(static_cast<size_t>(nameLength) + 1, '\0');
      rc = SQLDescribeCol(stmt, i + 1, reinterpret_cast<SQLCHAR*>(name.data()),
                          static_cast<SQLSMALLINT>(name.size()), &nameLength, &c.sqlType,
                          &(*sizes)[i], &digits, &nullable);
    }
    if (!SQL_SUCCEEDED(rc)) return fail("SQLDescribeCol");
    name.resize(std::min(name.size(), static_cast<size_t>(nameLength)));
    c.name = std::move(name);
    c.kind = CellKindOf(c.sqlType);
    if (c.kind == CellKind::Unsupported) {
      err_ = core::NewError("unsupported column type " + std::to_string(c.sqlType));
      return err_;
    }
  }
  return {};
}

// Sets cType, width, capacity and bound for each column and returns how many rows to ask for per
// fetch. It relies on the fresh Column values from describeColumns, where bound is false and width
// is 0.
size_t Rows::planBinding(const std::vector<SQLULEN>& sizes) {
  const GetDataExtensions& ext = conn_->Extensions();
  bool bindingStopped = false;
  bool needsGetData = false;
  size_t rowBytes = 0;
  for (size_t i = 0; i < columns_.size(); ++i) {
    Column& c = columns_[i];
    if (isVariable(c.kind)) {
      // A size of 0 is how a driver reports a length it cannot tell; such a column stays unbound,
      // like one above the limit.
      SQLULEN chars = sizes[i];
      if (c.kind == CellKind::Chars) c.cType = SQL_C_CHAR;
      if (c.kind == CellKind::WideChars) c.cType = SQL_C_WCHAR;
      if (c.kind == CellKind::Binary) c.cType = SQL_C_BINARY;
      // A bound value that turns out longer than its buffer is read again with SQLGetData,
      // which needs SQL_GD_BOUND.
      bool bindable = ext.bound && chars >= 1 && chars <= kMaxBoundChars;
      if (bindable && !bindingStopped) {
        // Room for the declared length in the widest encoding: UTF-8 needs up to 4 bytes per
        // character, UTF-16 two units.
        size_t valueBytes = c.kind == CellKind::Binary ? chars : chars * 4;
        // A Chars column of 10 characters needs 40 + 1 bytes, giving width 48 and capacity 47.
        // WideChars of 10 gives 48 and 46, and Binary of 10 gives 16 and 16.
        c.width = roundUp8(valueBytes + terminatorOf(c.kind));
        c.capacity = c.width - terminatorOf(c.kind);
        c.bound = true;
      }
      // Set for bound columns too, because a value longer than its buffer still has to be read
      // with SQLGetData.
      needsGetData = true;
    } else {
      size_t size = 0;
      c.cType = fixedCType(c.kind, &size);
      if (!bindingStopped) {
        // The driver steps through an array of fixed-size values by the size of the C type, so the
        // width must be exactly that size, without padding.
        c.width = size;
        c.capacity = size;
        c.bound = true;
      }
    }
    if (!c.bound) {
      needsGetData = true;
      // Without SQL_GD_ANY_COLUMN, unbound columns must come after every bound one.
      if (!ext.anyColumn) bindingStopped = true;
    }
    rowBytes += c.width + sizeof(SQLLEN);
  }
  // Cells read with SQLGetData inside a block need SQL_GD_BLOCK; otherwise one row per fetch.
  if (needsGetData && !ext.block) return 1;
  // With an 8-byte SQLLEN, one Int64 column takes 16 bytes a row; the quotient 65536 is cut to
  // 1024. Twenty Chars columns of 1024 characters take 82240 bytes a row and give 12 rows. A row
  // larger than the block gives 0, raised to 1.
  return std::clamp<size_t>(kBlockBytes / std::max<size_t>(rowBytes, 1), 1, kMaxRowset);
}

// The row count must be settled with the driver before the buffers are allocated, since SQLFetch
// may write that many rows into each of them.
core::Error Rows::bindBuffers(size_t rowsetSize) {
  SQLHSTMT stmt = stmt_.get();
  rowsetSize_ = rowsetSize;
  SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN),
                 0);
  if (!SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE,
                                    reinterpret_cast<SQLPOINTER>(rowsetSize_), 0))) {
    rowsetSize_ = 1;
  }
  // A driver may lower the size it was asked for.
  SQLULEN actual = rowsetSize_;
  if (SQL_SUCCEEDED(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &actual, 0, nullptr)) &&
      actual >= 1) {
    rowsetSize_ = actual;
  }
  // The driver keeps this address and writes the row count there on each fetch, so this object
  // must stay in place while the statement is in use.
  SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched_, 0);

  for (size_t i = 0; i < columns_.size(); ++i) {
    Column& c = columns_[i];
    if (!c.bound) continue;
    // Bytes are rounded up to whole 8-byte words: three 6-byte dates take 18 bytes, hence 3 words.
    c.buffer.assign((c.width * rowsetSize_ + 7) / 8, 0);
    c.indicators.assign(rowsetSize_, 0);
    SQLRETURN rc = SQLBindCol(stmt, static_cast<SQLUSMALLINT>(i + 1), c.cType, c.buffer.data(),
                              static_cast<SQLLEN>(c.width), c.indicators.data());
    if (!SQL_SUCCEEDED(rc)) return fail("SQLBindCol");
  }
  return {};
}

core::Result<std::vector<std::string>> Rows::Columns() {
  if (closed_) return core::NewError("sql: Rows are closed");
  std::vector<std::string> names;
  names.reserve(columns_.size());
  for (const Column& c : columns_) names.push_back(c.name);
  return names;
}

core::Result<std::vector<sqldb::ColumnType>> Rows::ColumnTypes() {
  if (closed_) return core::NewError("sql: Rows are closed");
  std::vector<sqldb::ColumnType> types;
  types.reserve(columns_.size());
  for (const Column& c : columns_) {
    types.push_back(sqldb::ColumnType{c.name, "", sqldb::ScanKind::Any, std::nullopt});
  }
  return types;
}

bool Rows::Next() {
  if (closed_ || err_ || done_) return false;
  // Cells kept from SQLGetData and the SQLSetPos mark belong to the row being left, so they go
  // even when the next row is in the same block.
  for (auto& cell : fetchedCells_) cell.reset();
  positioned_ = false;
  if (haveRow_ && row_ + 1 < fetched_) {
    ++row_;
    return true;
  }
  haveRow_ = false;
  // The context is checked only before a fetch: rows already in the block are still handed out
  // after it is done.
  if (core::Error done = ctx_.Err()) {
    err_ = done;
    return false;
  }
  // Cleared so that a driver that writes no count leaves 0 here, rather than the size of the
  // previous block.
  fetched_ = 0;
  SQLRETURN rc = SQLFetch(stmt_.get());
  if (rc == SQL_NO_DATA) {
    done_ = true;
    return false;
  }
  if (!SQL_SUCCEEDED(rc)) {
    fail("SQLFetch");
    return false;
  }
  if (fetched_ == 0) fetched_ = 1;  // drivers that ignore SQL_ATTR_ROWS_FETCHED_PTR for one row
  ++fetches_;
  row_ = 0;
  haveRow_ = true;
  return true;
}

// When it sets truncated, the Null it returns is only a placeholder, so the caller must test the
// flag before using the value.
core::Result<data::Value> Rows::boundCell(const Column& c, size_t row, bool* truncated) {
  *truncated = false;
  SQLLEN ind = c.indicators[row];
  if (ind == SQL_NULL_DATA) return data::Value(data::Null{});
  const char* p = reinterpret_cast<const char*>(c.buffer.data()) + row * c.width;
  if (!isVariable(c.kind)) return fixedValue(c.kind, p, clock_);
  // With width 48, a Chars value of 47 bytes fits and one of 48 does not. SQL_NO_TOTAL means the
  // driver cannot tell the length, so the cell is read again as well.
  if (ind == SQL_NO_TOTAL || ind < 0 || static_cast<size_t>(ind) > c.capacity) {
    *truncated = true;
    return data::Value(data::Null{});
  }
  return variableValue(c.kind, p, static_cast<size_t>(ind));
}

core::Result<data::Value> Rows::fetchCell(const Column& c) {
  SQLHSTMT stmt = stmt_.get();
  // The column number comes from the element's address, so c must refer into columns_ and not to a
  // copy.
  auto number = static_cast<SQLUSMALLINT>(&c - columns_.data() + 1);
  if (!isVariable(c.kind)) {
    uint64_t local[4] = {};
    SQLLEN ind = 0;
    SQLRETURN rc = SQLGetData(stmt, number, c.cType, local, sizeof local, &ind);
    if (!SQL_SUCCEEDED(rc)) return fail("SQLGetData");
    if (ind == SQL_NULL_DATA) return data::Value(data::Null{});
    return fixedValue(c.kind, local, clock_);
  }
  const size_t term = terminatorOf(c.kind);
  std::string out;
  std::string piece(kPiece + term, '\0');
  // Each SQLGetData call continues where the previous one stopped, and ind gives the bytes that
  // were left before that call.
  for (bool first = true;; first = false) {
    SQLLEN ind = 0;
    SQLRETURN rc = SQLGetData(stmt, number, c.cType, piece.data(),
                              static_cast<SQLLEN>(piece.size()), &ind);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) return fail("SQLGetData");
    if (ind == SQL_NULL_DATA) {
      if (first) return data::Value(data::Null{});
      break;
    }
    size_t room = piece.size() - term;
    // Keeps the count at whole UTF-16 units, so that no unit is split between pieces.
    if (c.kind == CellKind::WideChars) room &= ~(sizeof(SQLWCHAR) - 1);
    if (ind != SQL_NO_TOTAL && ind >= 0 && static_cast<size_t>(ind) <= room) {
      out.append(piece.data(), static_cast<size_t>(ind));
      break;
    }
    out.append(piece.data(), room);
    if (rc == SQL_SUCCESS) break;
    // The rest is known: read it in one piece next time.
    if (ind != SQL_NO_TOTAL && static_cast<size_t>(ind) > room) {
      // For a Chars value of 20000 bytes, the first call yields 8192 and leaves 11808. The piece
      // grows to 11809 with the terminator, and the second call takes the rest. With SQL_NO_TOTAL
      // the piece keeps its size.
      size_t rest = static_cast<size_t>(ind) - room;
      if (rest + term > piece.size()) piece.assign(rest + term, '\0');
    }
  }
  // Conversion waits for the joined value, because a surrogate pair may lie across two pieces.
  return variableValue(c.kind, out.data(), out.size());
}

core::Result<data::Value> Rows::cell(size_t column) {
  Column& c = columns_[column];
  if (fetchedCells_[column]) return *fetchedCells_[column];
  if (c.bound) {
    bool truncated = false;
    auto v = boundCell(c, row_, &truncated);
    if (!truncated) return v;
  }
  // SQLGetData reads the row the cursor is on. In a block of several rows that must first be set,
  // once per row; a one-row fetch already leaves the cursor there.
  if (rowsetSize_ > 1 && !positioned_) {
    SQLRETURN rc = SQLSetPos(stmt_.get(), static_cast<SQLSETPOSIROW>(row_ + 1), SQL_POSITION,
                             SQL_LOCK_NO_CHANGE);
    if (!SQL_SUCCEEDED(rc)) return fail("SQLSetPos");
    positioned_ = true;
  }
  auto v = fetchCell(c);
  if (!v.ok()) return v.error();
  // Kept only after a successful read, because the driver may not return the same cell twice.
  // Bound cells need no copy, as their buffer lasts until the next fetch.
  fetchedCells_[column] = *v;
  return v;
}

core::Error Rows::Scan(std::span<data::Value> dest) {
  if (closed_) return core::NewError("sql: Rows are closed");
  if (!haveRow_) return core::NewError("sql: Scan called without calling Next");
  if (dest.size() != columns_.size()) {
    return core::NewError("sql: expected " + std::to_string(columns_.size()) +
                          " destination arguments in Scan, not " + std::to_string(dest.size()));
  }
  // Going in column order matters for drivers whose SQLGetData cannot return to an earlier column.
  // If a cell fails, the destinations before it are already overwritten.
  for (size_t i = 0; i < columns_.size(); ++i) {
    auto v = cell(i);
    if (!v.ok()) return v.error();
    dest[i] = std::move(v).value();
  }
  return {};
}

bool Rows::NextResultSet() {
  if (closed_ || err_) return false;
  if (core::Error done = ctx_.Err()) {
    err_ = done;
    return false;
  }
  SQLRETURN rc = SQLMoreResults(stmt_.get());
  if (rc == SQL_NO_DATA) return false;
  if (!SQL_SUCCEEDED(rc)) {
    fail("SQLMoreResults");
    return false;
  }
  // The old bindings point into buffers that Describe is about to free. If the new result set had
  // fewer columns, a leftover binding would still refer to freed memory.
  SQLFreeStmt(stmt_.get(), SQL_UNBIND);
  // Describe has already stored its error in err_, so Err() reports why this returned false.
  if (Describe()) return false;
  return true;
}

// The first call does the work and later ones return at once, so the destructor can follow an
// explicit Close. The result of SQLFreeStmt is not reported.
core::Error Rows::Close() {
  if (closed_) return {};
  closed_ = true;
  // Stop the watcher before the statement goes away.
  watch_.reset();
  SQLFreeStmt(stmt_.get(), SQL_CLOSE);
  stmt_.reset();
  return {};
}

}  // namespace orbiq::odbc
