#include "odbc/internal/statement_rows.h"

#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "odbc/odbc_driver.h"

namespace orbiq::odbc {

namespace {

// Text and binary columns declared up to this many characters get a buffer for their whole
// declared length; longer or unknown ones get kLongValueBytes, and longer values are read again.
constexpr SQLULEN kMaxBoundChars = 1024;
constexpr size_t kLongValueBytes = 256;
// Bound buffers of one block stay near this size; blocks hold at most kMaxRowset rows.
constexpr size_t kBlockBytes = 1 << 20;
constexpr size_t kMaxRowset = 1024;
// Piece size for SQLGetData of long values.
constexpr size_t kPiece = 8192;
// Room for a time cell read as text ("-838:59:59.999999", "2024-03-01 09:30:05.123456").
constexpr size_t kTimeTextBytes = 40;

bool isIntegerType(SQLSMALLINT sqlType) {
  return sqlType == SQL_TINYINT || sqlType == SQL_SMALLINT || sqlType == SQL_INTEGER ||
         sqlType == SQL_BIGINT;
}

bool isTimeKind(CellKind k) {
  return k == CellKind::Date || k == CellKind::TimeOfDay || k == CellKind::Timestamp ||
         k == CellKind::Time2;
}

size_t roundUp8(size_t n) { return (n + 7) & ~size_t{7}; }

template <class T>
void assignValue(data::Value& dest, const T& value) {
  if (T* held = std::get_if<T>(&dest)) {
    *held = value;
  } else {
    dest.emplace<T>(value);
  }
}

// dest = sqldb::CellValue(column, row), with a value of the same kind already in dest
// overwritten in place (a byte string keeps its buffer): Scan's cost per cell.
void assignCell(data::Value& dest, const sqldb::ColumnBlock& column, size_t row) {
  using sqldb::CellType;
  if (column.type == CellType::Value) {
    dest = column.cells[row];
    return;
  }
  if (column.IsNull(row)) {
    assignValue(dest, data::Null{});
    return;
  }
  switch (column.type) {
    case CellType::Int32:
      assignValue(dest, column.As<int32_t>()[row]);
      return;
    case CellType::Int64:
      assignValue(dest, column.As<int64_t>()[row]);
      return;
    case CellType::Float64:
      assignValue(dest, column.As<double>()[row]);
      return;
    case CellType::Bool:
      assignValue(dest, column.As<uint8_t>()[row] != 0);
      return;
    case CellType::Time:
      assignValue(dest, column.As<data::Time>()[row]);
      return;
    case CellType::Bytes:
      if (auto* bytes = std::get_if<data::Bytes>(&dest)) {
        // Cheaper than assign when the old value's buffer has room (append copies without the
        // overlap checks of a replace).
        bytes->data.clear();
        bytes->data.append(column.texts[row]);
      } else {
        dest.emplace<data::Bytes>(data::Bytes{std::string(column.texts[row])});
      }
      return;
    case CellType::Text:
      if (auto* text = std::get_if<std::string>(&dest)) {
        text->clear();
        text->append(column.texts[row]);
      } else {
        dest.emplace<std::string>(column.texts[row]);
      }
      return;
    case CellType::Value:
      return;
  }
}

// C type and element size of a fixed-size kind.
SQLSMALLINT fixedCType(CellKind k, size_t* size) {
  switch (k) {
    case CellKind::Int64:
      *size = sizeof(SQLBIGINT);
      return SQL_C_SBIGINT;
    case CellKind::Uint64:
      *size = sizeof(SQLUBIGINT);
      return SQL_C_UBIGINT;
    case CellKind::Float64:
      *size = sizeof(SQLDOUBLE);
      return SQL_C_DOUBLE;
    case CellKind::Bool:
      *size = sizeof(SQLCHAR);
      return SQL_C_BIT;
    case CellKind::Date:
      *size = sizeof(SQL_DATE_STRUCT);
      return SQL_C_TYPE_DATE;
    case CellKind::TimeOfDay:
      *size = sizeof(SQL_TIME_STRUCT);
      return SQL_C_TYPE_TIME;
    case CellKind::Timestamp:
      *size = sizeof(SQL_TIMESTAMP_STRUCT);
      return SQL_C_TYPE_TIMESTAMP;
    case CellKind::Time2:
      *size = sizeof(SsTime2);
      return SQL_C_BINARY;
    case CellKind::Guid:
      *size = sizeof(SQLGUID);
      return SQL_C_GUID;
    default:
      *size = 0;
      return 0;
  }
}

SQLSMALLINT variableCType(CellKind k) {
  if (k == CellKind::WideChars) return SQL_C_WCHAR;
  if (k == CellKind::Binary) return SQL_C_BINARY;
  return SQL_C_CHAR;
}

}  // namespace

Rows::Rows(Connection* conn, Handle stmt, core::Context ctx,
           std::unique_ptr<StatementCancelWatch> watch)
    : conn_(conn),
      stmt_(std::move(stmt)),
      ctx_(std::move(ctx)),
      watch_(std::move(watch)),
      clock_(conn->Options().zone) {}

// A destructor has no one to report a failed close to.
Rows::~Rows() { (void)Close(); }

core::Error Rows::fail(std::string_view api) {
  err_ = failure(api);
  return err_;
}

core::Error Rows::failure(std::string_view api) {
  // A cancel clears the diagnostics it finds: when the context is done, its error is the answer.
  if (core::Error done = ctx_.Err()) return done;
  return conn_->Note(conn_->Diag(api, SQL_HANDLE_STMT, stmt_.get()));
}

SQLRETURN Rows::SkipToResultSet(SQLHSTMT stmt, StatementCancelWatch& watch, bool next,
                                std::string_view* failedApi) {
  for (;; next = true) {
    if (next) {
      SQLRETURN rc = watch.Run([stmt] { return SQLMoreResults(stmt); });
      if (rc == SQL_NO_DATA) return rc;
      if (!SQL_SUCCEEDED(rc)) {
        *failedApi = "SQLMoreResults";
        return rc;
      }
    }
    SQLSMALLINT columns = 0;
    SQLRETURN rc = SQLNumResultCols(stmt, &columns);
    if (!SQL_SUCCEEDED(rc)) {
      *failedApi = "SQLNumResultCols";
      return rc;
    }
    if (columns > 0) return SQL_SUCCESS;
  }
}

core::Error Rows::Describe() {
  std::vector<SQLULEN> sizes;
  ORBIQ_RETURN_IF_ERROR(describeColumns(&sizes));
  SQLLEN cursorRows = -1;
  if (!SQL_SUCCEEDED(SQLGetDiagField(SQL_HANDLE_STMT, stmt_.get(), 0, SQL_DIAG_CURSOR_ROW_COUNT,
                                     &cursorRows, 0, nullptr))) {
    cursorRows = -1;
  }
  expectedRows_ = cursorRows >= 0 ? cursorRows : -1;
  ORBIQ_RETURN_IF_ERROR(bindBuffers(planBinding(sizes)));
  refusable_.clear();
  for (size_t k = 0; k < columns_.size(); ++k) {
    if (columns_[k].MayRefuse()) refusable_.push_back(k);
  }
  fetched_ = 0;
  blockPosition_ = 1;
  row_ = 0;
  blockBegin_ = 0;
  boundDecoded_ = 0;
  pendingReReads_.clear();
  nextReRead_ = 0;
  staged_.clear();
  deferredErr_ = {};
  exhausted_ = false;
  haveRow_ = false;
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
    ColumnBuffer& c = columns_[i];
    std::string name(256, '\0');
    SQLSMALLINT nameLength = 0, digits = 0, nullable = 0;
    SQLRETURN rc = SQLDescribeCol(stmt, i + 1, reinterpret_cast<SQLCHAR*>(name.data()),
                                  static_cast<SQLSMALLINT>(name.size()), &nameLength, &c.sqlType,
                                  &(*sizes)[i], &digits, &nullable);
    if (SQL_SUCCEEDED(rc) && static_cast<size_t>(nameLength) >= name.size()) {
      name.assign(static_cast<size_t>(nameLength) + 1, '\0');
      rc = SQLDescribeCol(stmt, i + 1, reinterpret_cast<SQLCHAR*>(name.data()),
                          static_cast<SQLSMALLINT>(name.size()), &nameLength, &c.sqlType,
                          &(*sizes)[i], &digits, &nullable);
    }
    if (!SQL_SUCCEEDED(rc)) return fail("SQLDescribeCol");
    name.resize(std::min(name.size(), static_cast<size_t>(nameLength)));
    c.name = std::move(name);
    // Drivers call every non-numeric column unsigned: only integer columns are asked.
    SQLLEN isUnsigned = SQL_FALSE;
    if (isIntegerType(c.sqlType) &&
        !SQL_SUCCEEDED(
            SQLColAttribute(stmt, i + 1, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &isUnsigned))) {
      isUnsigned = SQL_FALSE;
    }
    c.kind = CellKindOf(c.sqlType, isUnsigned == SQL_TRUE);
    if (c.kind == CellKind::Unsupported) {
      err_ = core::NewError("unsupported column type " + std::to_string(c.sqlType));
      return err_;
    }
    // MySQL and MariaDB send TIME values beyond a day, which their driver refuses or cuts to a
    // day's time, and zero dates, which it gives as NULL: TIME is read as text, and a NULL
    // date is read again as text to tell it from a zero date.
    const bool timeOfDay = c.kind == CellKind::TimeOfDay || c.kind == CellKind::Time2;
    c.timeAsText = conn_->TimesAsText() && timeOfDay;
    c.nullsAsText = conn_->TimesAsText() && isTimeKind(c.kind) && !timeOfDay;
  }
  return {};
}

size_t Rows::planBinding(const std::vector<SQLULEN>& sizes) {
  const GetDataExtensions& ext = conn_->Extensions();
  bool bindingStopped = false;
  bool mayReRead = false;
  bool anyUnbound = false;
  size_t rowBytes = 0;
  for (size_t i = 0; i < columns_.size(); ++i) {
    ColumnBuffer& c = columns_[i];
    if (c.ReadsBytes()) {
      c.cType = c.timeAsText ? SQL_C_CHAR : variableCType(c.kind);
      // A bound value that turns out longer than its buffer is read again with SQLGetData,
      // which needs SQL_GD_BOUND.
      if (ext.bound && !bindingStopped) {
        const SQLULEN chars = sizes[i];
        const size_t term = c.Terminator();
        // Room for the declared length in the widest encoding: UTF-8 needs up to 4 bytes per
        // character, UTF-16 two units.
        size_t valueBytes = kLongValueBytes;
        if (c.timeAsText) {
          valueBytes = kTimeTextBytes;
        } else if (chars >= 1 && chars <= kMaxBoundChars) {
          valueBytes = c.kind == CellKind::Binary ? chars : chars * 4;
        }
        c.width = roundUp8(valueBytes + term);
        c.capacity = c.width - term;
        c.bound = true;
      }
      mayReRead = true;
    } else {
      size_t size = 0;
      c.cType = fixedCType(c.kind, &size);
      c.width = size;
      c.capacity = size;
      c.bound = !bindingStopped;
      if (c.nullsAsText) mayReRead = true;
    }
    if (!c.bound) {
      anyUnbound = true;
      mayReRead = true;
      // Without SQL_GD_ANY_COLUMN, unbound columns must come after every bound one.
      if (!ext.anyColumn) bindingStopped = true;
    }
    rowBytes += c.width + sizeof(SQLLEN);
  }
  reRead_ = ReRead::Position;
  if (mayReRead && !ext.block) {
    // Going back to a row needs a scrollable cursor, and pays only while re-reads are rare; a
    // column that is never bound needs a read on every row. Otherwise each row is fetched alone,
    // which costs a driver call per row but no round trip: the driver still fetches ahead.
    SQLULEN cursor = SQL_CURSOR_FORWARD_ONLY;
    SQLGetStmtAttr(stmt_.get(), SQL_ATTR_CURSOR_TYPE, &cursor, 0, nullptr);
    reRead_ =
        cursor == SQL_CURSOR_FORWARD_ONLY || anyUnbound ? ReRead::Staged : ReRead::SingleFetch;
  }
  return std::clamp<size_t>(kBlockBytes / std::max<size_t>(rowBytes, 1), 1, kMaxRowset);
}

core::Error Rows::bindBuffers(size_t rowsetSize) {
  SQLHSTMT stmt = stmt_.get();
  rowsetSize_ = rowsetSize;
  const bool staged = reRead_ == ReRead::Staged && rowsetSize_ > 1;
  const SQLULEN perFetch = staged ? 1 : rowsetSize_;
  SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0);
  if (!SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE,
                                    reinterpret_cast<SQLPOINTER>(perFetch), 0)) &&
      !staged) {
    rowsetSize_ = 1;
  }
  // A driver may lower the size it was asked for.
  SQLULEN actual = rowsetSize_;
  if (!staged &&
      SQL_SUCCEEDED(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &actual, 0, nullptr)) &&
      actual >= 1) {
    rowsetSize_ = actual;
  }
  if (rowsetSize_ == 1) reRead_ = ReRead::CurrentRow;
  SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, staged ? &stagedFetched_ : &fetched_, 0);
  // A driver may report a row it could not read only in the row status (and fill the rows after
  // it wrongly): such a block fails instead of handing out made-up values.
  rowStatus_.assign(perFetch, SQL_ROW_SUCCESS);
  if (!SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, rowStatus_.data(), 0))) {
    rowStatus_.clear();
  }

  views_.clear();
  for (size_t i = 0; i < columns_.size(); ++i) {
    ColumnBuffer& c = columns_[i];
    c.Allocate(rowsetSize_, staged);
    const auto number = static_cast<SQLUSMALLINT>(i + 1);
    if (!SQL_SUCCEEDED(staged ? c.BindStaging(stmt, number) : c.Bind(stmt, number))) {
      return fail("SQLBindCol");
    }
    views_.push_back(c.View(0));
  }
  return {};
}

core::Result<std::vector<std::string>> Rows::Columns() {
  if (closed_) return core::NewError("sql: Rows are closed");
  std::vector<std::string> names;
  names.reserve(columns_.size());
  for (const ColumnBuffer& c : columns_) names.push_back(c.name);
  return names;
}

core::Result<std::vector<sqldb::ColumnType>> Rows::ColumnTypes() {
  if (closed_) return core::NewError("sql: Rows are closed");
  std::vector<sqldb::ColumnType> types;
  types.reserve(columns_.size());
  for (const ColumnBuffer& c : columns_) {
    types.push_back(sqldb::ColumnType{c.name, "", sqldb::ScanKind::Any, std::nullopt});
  }
  return types;
}

std::vector<sqldb::ScanKind> Rows::ColumnKinds() const {
  std::vector<sqldb::ScanKind> kinds;
  kinds.reserve(columns_.size());
  for (const ColumnBuffer& c : columns_) kinds.push_back(c.ScanKindOf());
  return kinds;
}

bool Rows::advance() {
  if (closed_ || err_ || done_) return false;
  if (haveRow_ && row_ + 1 < fetched_) {
    ++row_;
    return true;
  }
  haveRow_ = false;
  if (core::Error done = ctx_.Err()) {
    err_ = done;
    return false;
  }
  blockPosition_ += static_cast<SQLLEN>(fetched_);
  fetched_ = 0;
  if (reRead_ == ReRead::Staged) {
    if (!gather()) return false;
  } else {
    SQLRETURN rc = blocking([this] { return SQLFetch(stmt_.get()); });
    if (rc == SQL_NO_DATA) {
      done_ = true;
      return false;
    }
    if (!SQL_SUCCEEDED(rc)) {
      (void)fail("SQLFetch");  // kept for Err()
      return false;
    }
    if (fetched_ == 0) fetched_ = 1;  // drivers that ignore SQL_ATTR_ROWS_FETCHED_PTR for one row
    const auto statuses = rowStatus_.begin() + std::min<ptrdiff_t>(fetched_, rowStatus_.size());
    if (std::find(rowStatus_.begin(), statuses, SQL_ROW_ERROR) != statuses) {
      (void)fail("SQLFetch");  // kept for Err()
      return false;
    }
  }
  ++fetches_;
  for (ColumnBuffer& c : columns_) c.StartBlock();
  pendingReReads_.clear();
  nextReRead_ = 0;
  boundDecoded_ = 0;
  row_ = 0;
  haveRow_ = true;
  return true;
}

bool Rows::gather() {
  if (deferredErr_) {
    err_ = std::move(deferredErr_);
    return false;
  }
  if (exhausted_) {
    done_ = true;
    return false;
  }
  staged_.clear();
  SQLHSTMT stmt = stmt_.get();
  while (fetched_ < rowsetSize_) {
    SQLRETURN rc = blocking([stmt] { return SQLFetch(stmt); });
    if (rc == SQL_NO_DATA) {
      exhausted_ = true;
      break;
    }
    if (!SQL_SUCCEEDED(rc) || (!rowStatus_.empty() && rowStatus_[0] == SQL_ROW_ERROR)) {
      deferredErr_ = failure("SQLFetch");
      break;
    }
    const size_t row = fetched_;
    const size_t rowCells = staged_.size();
    for (ColumnBuffer& c : columns_) c.TakeStaged(row);
    // In column order: SQLGetData may not go back to an earlier column.
    for (size_t k = 0; k < columns_.size() && !deferredErr_; ++k) {
      if (!columns_[k].StagedNeedsGetData()) continue;
      auto read = fetchCell(k);
      if (!read.ok()) {
        deferredErr_ = read.error();
        break;
      }
      staged_.push_back(std::move(read).value());
    }
    if (deferredErr_) {
      // The row is not whole: it is not handed out.
      staged_.resize(rowCells);
      break;
    }
    ++fetched_;
  }
  if (fetched_ > 0) return true;
  if (deferredErr_) {
    err_ = std::move(deferredErr_);
    return false;
  }
  done_ = true;
  return false;
}

bool Rows::Next() {
  // Mostly the next row is in the block at hand.
  if (haveRow_ && row_ + 1 < fetched_ && !closed_ && !err_ && !done_) {
    blockBegin_ = ++row_;
    return true;
  }
  if (!advance()) return false;
  blockBegin_ = row_;
  return true;
}

size_t Rows::NextBlock(size_t maxRows) {
  if (maxRows == 0 || !advance()) return 0;
  blockBegin_ = row_;
  const size_t moved = std::min<size_t>(maxRows, fetched_ - row_);
  row_ += moved - 1;
  return moved;
}

core::Error Rows::decode(size_t end) {
  if (decoded()) return {};
  if (boundDecoded_ == 0 && fetched_ > 0) {
    // The bound cells of the whole block at once: reading them cannot fail.
    std::vector<size_t> rows;
    for (size_t k = 0; k < columns_.size(); ++k) {
      rows.clear();
      columns_[k].DecodeBound(0, fetched_, clock_, &rows);
      for (size_t r : rows) pendingReReads_.emplace_back(r, k);
    }
    boundDecoded_ = fetched_;
    // Per row in column order: SQLGetData may not go back to an earlier column.
    std::sort(pendingReReads_.begin(), pendingReReads_.end());
    noteDecoded();
  }
  // Cells to read again, of the rows that the last move went over up to `end`. Each is read once
  // (SQLGetData cannot read a cell twice); rows passed over without a scan are never read.
  size_t first = nextReRead_;
  while (first < pendingReReads_.size() && pendingReReads_[first].first < blockBegin_) ++first;
  size_t last = first;
  while (last < pendingReReads_.size() && pendingReReads_[last].first < end) ++last;
  nextReRead_ = last;
  if (first == last) return {};
  core::Error err = reRead(first, last);
  noteDecoded();
  return err;
}

void Rows::noteDecoded() {
  blockRefused_ = std::any_of(refusable_.begin(), refusable_.end(),
                              [this](size_t k) { return columns_[k].RefusedInBlock(); });
  for (size_t k = 0; k < views_.size(); ++k) views_[k].nulls = columns_[k].Nulls(0);
}

core::Error Rows::reRead(size_t first, size_t last) {
  if (reRead_ == ReRead::Staged) {
    // Read at their fetch already: the cells the bound buffers do not hold whole are the ones
    // the fetch read (both by NeedsGetData), in the same order.
    for (size_t i = first; i < last; ++i) {
      const auto [row, column] = pendingReReads_[i];
      applyCell(column, row, staged_[i]);
    }
    return {};
  }
  std::optional<size_t> positioned;
  for (size_t i = first; i < last; ++i) {
    const auto [row, column] = pendingReReads_[i];
    if (positioned != row) {
      ORBIQ_RETURN_IF_ERROR(positionAt(row));
      positioned = row;
    }
    ORBIQ_RETURN_IF_ERROR(readCell(column, row));
  }
  if (reRead_ == ReRead::SingleFetch) return restoreBlock();
  return {};
}

core::Error Rows::positionAt(size_t row) {
  SQLHSTMT stmt = stmt_.get();
  switch (reRead_) {
    case ReRead::CurrentRow:
    case ReRead::Staged:
      return {};
    case ReRead::Position:
      if (!SQL_SUCCEEDED(SQLSetPos(stmt, static_cast<SQLSETPOSIROW>(row + 1), SQL_POSITION,
                                   SQL_LOCK_NO_CHANGE))) {
        return fail("SQLSetPos");
      }
      return {};
    case ReRead::SingleFetch:
      // The one-row fetch overwrites the first row of the bound buffers; restoreBlock fetches
      // the block again afterwards.
      if (!SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE,
                                        reinterpret_cast<SQLPOINTER>(SQLULEN{1}), 0))) {
        return fail("SQLSetStmtAttr");
      }
      if (!SQL_SUCCEEDED(blocking([&] {
            return SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE,
                                  blockPosition_ + static_cast<SQLLEN>(row));
          }))) {
        return fail("SQLFetchScroll");
      }
      return {};
  }
  return {};
}

core::Error Rows::restoreBlock() {
  SQLHSTMT stmt = stmt_.get();
  const SQLULEN rows = fetched_;
  if (!SQL_SUCCEEDED(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE,
                                    reinterpret_cast<SQLPOINTER>(rowsetSize_), 0))) {
    return fail("SQLSetStmtAttr");
  }
  if (!SQL_SUCCEEDED(
          blocking([&] { return SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, blockPosition_); }))) {
    return fail("SQLFetchScroll");
  }
  if (fetched_ == 0) fetched_ = rows;
  return {};
}

core::Error Rows::readCell(size_t column, size_t row) {
  auto read = fetchCell(column);
  if (!read.ok()) {
    err_ = read.error();
    return err_;
  }
  applyCell(column, row, *read);
  return {};
}

core::Result<Rows::CellRead> Rows::fetchCell(size_t column) {
  SQLHSTMT stmt = stmt_.get();
  const ColumnBuffer& c = columns_[column];
  const auto number = static_cast<SQLUSMALLINT>(column + 1);
  CellRead out;
  if (c.nullsAsText || !c.ReadsBytes()) {
    const SQLSMALLINT cType = c.nullsAsText ? SQL_C_CHAR : c.cType;
    char* value = out.fixed;
    SQLLEN ind = 0;
    SQLRETURN rc =
        blocking([&] { return SQLGetData(stmt, number, cType, value, sizeof out.fixed, &ind); });
    if (!SQL_SUCCEEDED(rc)) return failure("SQLGetData");
    out.null = ind == SQL_NULL_DATA;
    if (c.nullsAsText && !out.null) {
      out.length = ind < 0 ? std::strlen(value) : std::min<size_t>(ind, sizeof out.fixed - 1);
    }
    return out;
  }
  const size_t term = c.Terminator();
  std::string piece(kPiece + term, '\0');
  for (bool first = true;; first = false) {
    SQLLEN ind = 0;
    SQLRETURN rc = blocking([&] {
      return SQLGetData(stmt, number, c.cType, piece.data(), static_cast<SQLLEN>(piece.size()),
                        &ind);
    });
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) return failure("SQLGetData");
    if (ind == SQL_NULL_DATA) {
      if (first) out.null = true;
      break;
    }
    size_t room = piece.size() - term;
    if (c.kind == CellKind::WideChars) room &= ~(sizeof(SQLWCHAR) - 1);
    if (ind != SQL_NO_TOTAL && ind >= 0 && static_cast<size_t>(ind) <= room) {
      out.bytes.append(piece.data(), static_cast<size_t>(ind));
      break;
    }
    out.bytes.append(piece.data(), room);
    if (rc == SQL_SUCCESS) break;
    // The rest is known: read it in one piece next time.
    if (ind != SQL_NO_TOTAL && static_cast<size_t>(ind) > room) {
      size_t rest = static_cast<size_t>(ind) - room;
      if (rest + term > piece.size()) piece.assign(rest + term, '\0');
    }
  }
  return out;
}

void Rows::applyCell(size_t column, size_t row, CellRead& read) {
  ColumnBuffer& c = columns_[column];
  if (c.nullsAsText) {
    std::optional<std::string_view> text;
    if (!read.null) text.emplace(read.fixed, read.length);
    c.SetTimeTextCell(row, text, clock_);
  } else if (!c.ReadsBytes()) {
    c.SetFixedCell(row, read.fixed, read.null, clock_);
  } else {
    c.SetBytesCell(
        row, read.null ? std::nullopt : std::optional<std::string>(std::move(read.bytes)), clock_);
  }
}

core::Error Rows::checkScan(size_t destinations) {
  if (closed_) return core::NewError("sql: Rows are closed");
  if (!haveRow_) return core::NewError("sql: Scan called without calling Next");
  if (destinations != columns_.size()) {
    return core::NewError("sql: expected " + std::to_string(columns_.size()) +
                          " destination arguments in Scan, not " + std::to_string(destinations));
  }
  // A failed re-read leaves its cells undecoded: every later scan reports it.
  if (err_) return err_;
  return {};
}

core::Error Rows::Scan(std::span<data::Value> dest) {
  // The common case makes no error values: a row at hand whose cells are all decoded.
  if (!scannable(dest.size()) || !decoded()) {
    ORBIQ_RETURN_IF_ERROR(checkScan(dest.size()));
    ORBIQ_RETURN_IF_ERROR(decode(row_ + 1));
  }
  const size_t row = row_;
  const sqldb::ColumnBlock* views = views_.data();
  data::Value* out = dest.data();
  for (size_t i = 0, n = views_.size(); i < n; ++i) assignCell(out[i], views[i], row);
  if (blockRefused_) countRefused(row, row + 1);
  return {};
}

void Rows::countRefused(size_t begin, size_t end) {
  for (size_t k : refusable_) {
    if (int64_t n = columns_[k].RefusedIn(begin, end)) {
      if (refused_.size() <= k) refused_.resize(k + 1, 0);
      refused_[k] += n;
    }
  }
}

core::Error Rows::ScanBlock(size_t columns, sqldb::RowBlock& block) {
  ORBIQ_RETURN_IF_ERROR(checkScan(columns));
  ORBIQ_RETURN_IF_ERROR(decode(row_ + 1));
  block.rows = row_ + 1 - blockBegin_;
  block.columns.resize(columns_.size());
  for (size_t k = 0; k < columns_.size(); ++k) block.columns[k] = columns_[k].View(blockBegin_);
  if (blockRefused_) countRefused(blockBegin_, row_ + 1);
  return {};
}

bool Rows::NextResultSet() {
  if (closed_ || err_) return false;
  if (core::Error done = ctx_.Err()) {
    err_ = done;
    return false;
  }
  std::string_view failedApi;
  SQLRETURN rc = SkipToResultSet(stmt_.get(), *watch_, /*next=*/true, &failedApi);
  if (rc == SQL_NO_DATA) return false;
  if (!SQL_SUCCEEDED(rc)) {
    (void)fail(failedApi);  // kept for Err()
    return false;
  }
  SQLFreeStmt(stmt_.get(), SQL_UNBIND);
  if (Describe()) return false;
  return true;
}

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
