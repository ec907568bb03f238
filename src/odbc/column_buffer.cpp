/*
 * Converts the cells an ODBC driver wrote for one result column into the arrays that View hands
 * out. Allocate comes first, then Bind or BindStaging gives the driver the buffer addresses; with
 * staging, TakeStaged moves each fetched cell into its row. DecodeBound records NULLs, converts
 * what it can and lists the rows still to be read, which SetFixedCell, SetBytesCell or
 * SetTimeTextCell then fill in. These steps share nulls_ and the block flags, so View belongs
 * after the last of them.
 */
#include "odbc/internal/column_buffer.h"

#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace orbiq::odbc {

namespace {

// Copies the bytes out instead of casting the pointer, so p needs no particular alignment.
template <class T>
T load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

bool isTime(CellKind k) {
  return k == CellKind::Date || k == CellKind::TimeOfDay || k == CellKind::Timestamp ||
         k == CellKind::Time2;
}

core::Time timeValue(CellKind k, const void* p, ZoneClock& clock) {
  switch (k) {
    case CellKind::Date:
      return DateValue(load<SQL_DATE_STRUCT>(p), clock);
    case CellKind::TimeOfDay:
      return TimeOfDayValue(load<SQL_TIME_STRUCT>(p), clock);
    case CellKind::Timestamp:
      return TimestampValue(load<SQL_TIMESTAMP_STRUCT>(p), clock);
    case CellKind::Time2:
      return Time2Value(load<SsTime2>(p), clock);
    default:
      return core::Time();
  }
}

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool possibleDate(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  if (day <= 28) return true;
  // The table gives February 28 days, so only the 29th depends on the leap rule: 1900-02-29 fails
  // because 1900 divides by 100 but not by 400, while 2000-02-29 passes.
  return day <= (month == 2 && isLeapYear(year) ? 29 : kDays[month - 1]);
}

bool possibleTimestamp(const SQL_TIMESTAMP_STRUCT& ts) {
  // Second 60 is let through as a leap second; fraction counts nanoseconds, so 999999999 is its
  // largest value.
  return possibleDate(ts.year, ts.month, ts.day) && ts.hour < 24 && ts.minute < 60 &&
         ts.second < 61 && ts.fraction < 1000000000;
}

// Whether a driver's date or timestamp structure names a day that exists (zero dates and month
// 0 come from MySQL-family data). Times of day are durations and always possible.
bool possibleTime(CellKind k, const void* p) {
  if (k == CellKind::Date) {
    const auto d = load<SQL_DATE_STRUCT>(p);
    return possibleDate(d.year, d.month, d.day);
  }
  if (k == CellKind::Timestamp) return possibleTimestamp(load<SQL_TIMESTAMP_STRUCT>(p));
  return true;
}

}  // namespace

int64_t ColumnBuffer::RefusedIn(size_t begin, size_t end) const {
  int64_t n = 0;
  // The flags are 0 or 1, so their sum is the count. Kinds that cannot refuse have an empty
  // refused_ and give 0.
  for (size_t r = begin; r < end && r < refused_.size(); ++r) n += refused_[r];
  return n;
}

size_t ColumnBuffer::terminatorOf(CellKind k) {
  if (k == CellKind::Chars) return 1;
  if (k == CellKind::WideChars) return sizeof(SQLWCHAR);
  return 0;
}

// Arrays the kind does not use stay empty, and an empty refused_ is itself the sign that cells
// cannot be refused. The assigns may move the storage, so a column bound earlier has to be bound
// again.
void ColumnBuffer::Allocate(size_t rowsetSize, bool staged) {
  buffer_.assign(width * rowsetSize, std::byte{0});
  staging_.assign(staged ? width : 0, std::byte{0});
  indicators_.assign(rowsetSize, 0);
  nulls_.assign(rowsetSize, 0);
  times_.assign(isTime(kind) ? rowsetSize : 0, core::Time());
  bools_.assign(kind == CellKind::Bool ? rowsetSize : 0, 0);
  refused_.assign(isTime(kind) ? rowsetSize : 0, 0);
  cells_.assign(kind == CellKind::Uint64 ? rowsetSize : 0, data::Value());
  texts_.assign(IsVariable() || kind == CellKind::Guid ? rowsetSize : 0, std::string_view());
  owned_.clear();
}

SQLRETURN ColumnBuffer::Bind(SQLHSTMT stmt, SQLUSMALLINT number) {
  if (!bound) return SQL_SUCCESS;
  return SQLBindCol(stmt, number, cType, buffer_.data(), static_cast<SQLLEN>(width),
                    indicators_.data());
}

SQLRETURN ColumnBuffer::BindStaging(SQLHSTMT stmt, SQLUSMALLINT number) {
  if (!bound) return SQL_SUCCESS;
  return SQLBindCol(stmt, number, cType, staging_.data(), static_cast<SQLLEN>(width),
                    &stagingIndicator_);
}

void ColumnBuffer::TakeStaged(size_t row) {
  if (!bound) return;
  // Stored before either early return, because DecodeBound relies on the indicator to mark the row
  // NULL or list it for rereading.
  indicators_[row] = stagingIndicator_;
  if (stagingIndicator_ == SQL_NULL_DATA) return;
  // Only what the value fills (and its terminator): a text buffer is mostly room to spare. A
  // value the buffer does not hold whole is read with SQLGetData instead.
  size_t bytes = width;
  if (ReadsBytes()) {
    if (NeedsGetData(stagingIndicator_)) return;
    // NeedsGetData has already turned away negative lengths, so the cast keeps the value. A Chars
    // value of 3 bytes copies 4, with its terminator.
    bytes = std::min(width, static_cast<size_t>(stagingIndicator_) + Terminator());
  }
  std::memcpy(buffer_.data() + row * width, staging_.data(), bytes);
}

std::string_view ColumnBuffer::own(std::string bytes) {
  // A deque leaves its existing strings in place when it grows at the end, so earlier views keep
  // pointing at the right bytes, even for short strings stored inside the string object.
  owned_.push_back(std::move(bytes));
  return owned_.back();
}

void ColumnBuffer::decodeTimeText(size_t row, std::string_view text, ZoneClock& clock) {
  std::optional<core::Time> t = ParseTemporalText(kind, text, clock);
  refused_[row] = t ? 0 : 1;
  // A refused text becomes NULL, while a parsed one lifts the NULL that SetTimeTextCell sets
  // beforehand.
  setNull(row, !t);
  if (t) {
    times_[row] = *t;
  } else {
    refusedInBlock_ = true;
  }
}

// The row's NULL flag must be set before this call. Uint64 comes first because its boxed cell has
// to say NULL too; Int64 and Float64 match no branch, since View points at the buffer itself.
void ColumnBuffer::decodeFixed(size_t row, const char* p, ZoneClock& clock) {
  if (kind == CellKind::Uint64) {
    cells_[row] = nulls_[row] != 0 ? data::Value(data::Null{}) : data::Value(load<uint64_t>(p));
    return;
  }
  if (nulls_[row] != 0) return;
  if (isTime(kind)) {
    if (!possibleTime(kind, p)) {
      refuse(row);
      return;
    }
    times_[row] = timeValue(kind, p, clock);
  } else if (kind == CellKind::Bool) {
    bools_[row] = load<SQLCHAR>(p) != 0 ? 1 : 0;
  } else if (kind == CellKind::Guid) {
    texts_[row] = own(GuidText(load<SQLGUID>(p)));
  }
}

void ColumnBuffer::DecodeBound(size_t begin, size_t end, ZoneClock& clock,
                               std::vector<size_t>* reRead) {
  // Nothing of an unbound column is in the buffer, so every row is listed and its NULL flag waits
  // for the later Set call.
  if (!bound) {
    for (size_t r = begin; r < end; ++r) reRead->push_back(r);
    return;
  }
  bool anyNull = false;
  // The flags of the whole range are written first, because the decoding loops below and
  // decodeFixed go by them.
  for (size_t r = begin; r < end; ++r) {
    const bool null = indicators_[r] == SQL_NULL_DATA;
    nulls_[r] = null ? 1 : 0;
    anyNull |= null;
  }
  blockHasNull_ |= anyNull;
  if (!refused_.empty()) std::fill(refused_.begin() + begin, refused_.begin() + end, 0);
  if (nullsAsText) {
    // These rows stay NULL unless SetTimeTextCell finds a value. The byte loop below skips NULL
    // rows, so none is listed twice.
    for (size_t r = begin; r < end; ++r) {
      if (nulls_[r] != 0) reRead->push_back(r);
    }
  }
  if (!ReadsBytes()) {
    if (kind == CellKind::Timestamp) {
      // The most common time column, without decodeFixed's dispatch per cell, and with the day of
      // the cell before checked once.
      std::optional<uint64_t> possibleHour;
      for (size_t r = begin; r < end; ++r) {
        if (nulls_[r] != 0) continue;
        const auto ts = load<SQL_TIMESTAMP_STRUCT>(cellAt(r));
        const uint64_t hour = ZoneClock::HourOf(ts);
        // An empty possibleHour equals no hour, so the first cell gets the full check. After an
        // accepted 10:15, a 10:59 of the same day needs only its smaller fields tested, while
        // 11:00 is checked in full again. Refused cells never set possibleHour, so they cannot
        // vouch for the next one.
        const bool possible = hour == possibleHour
                                  ? ts.minute < 60 && ts.second < 61 && ts.fraction < 1000000000
                                  : possibleTimestamp(ts);
        if (!possible) {
          refuse(r);
          continue;
        }
        possibleHour = hour;
        times_[r] = TimestampValue(ts, clock);
      }
      return;
    }
    // Integers and floats are read from the buffer itself.
    if (isTime(kind) || kind == CellKind::Bool || kind == CellKind::Guid ||
        kind == CellKind::Uint64) {
      for (size_t r = begin; r < end; ++r) decodeFixed(r, cellAt(r), clock);
    }
    return;
  }
  for (size_t r = begin; r < end; ++r) {
    if (nulls_[r] != 0) continue;
    const SQLLEN ind = indicators_[r];
    // Past this test ind lies between 0 and capacity, so the casts to size_t below keep its value.
    if (NeedsGetData(ind)) {
      reRead->push_back(r);
    } else if (timeAsText) {
      decodeTimeText(r, std::string_view(cellAt(r), static_cast<size_t>(ind)), clock);
    } else if (kind == CellKind::Binary) {
      texts_[r] = own(HexText(std::string_view(cellAt(r), static_cast<size_t>(ind))));
    } else if (kind == CellKind::WideChars) {
      // Cells start at multiples of the (8-byte rounded) width: aligned for UTF-16 units.
      texts_[r] = own(Utf16ToUtf8(reinterpret_cast<const SQLWCHAR*>(cellAt(r)),
                                  static_cast<size_t>(ind) / sizeof(SQLWCHAR)));
    } else {
      // No copy is made: the view points into the bound buffer and holds only until a later fetch
      // overwrites that row.
      texts_[r] = std::string_view(cellAt(r), static_cast<size_t>(ind));
    }
  }
}

void ColumnBuffer::SetTimeTextCell(size_t row, std::optional<std::string_view> text,
                                   ZoneClock& clock) {
  refused_[row] = 0;
  // Starts as a plain NULL, which is what a missing text leaves. Text that does not parse ends as
  // NULL too, but marked refused, which tells the two apart.
  setNull(row, true);
  if (text) decodeTimeText(row, *text, clock);
}

void ColumnBuffer::SetFixedCell(size_t row, const void* value, bool null, ZoneClock& clock) {
  setNull(row, null);
  if (null) {
    if (kind == CellKind::Uint64) cells_[row] = data::Null{};
    return;
  }
  auto* slot = reinterpret_cast<char*>(buffer_.data() + row * width);
  // The value goes into the block buffer even for an unbound column, because View reads Int64 and
  // Float64 from there. It must supply at least width bytes.
  std::memcpy(slot, value, width);
  decodeFixed(row, slot, clock);
}

void ColumnBuffer::SetBytesCell(size_t row, std::optional<std::string> bytes, ZoneClock& clock) {
  setNull(row, !bytes);
  if (!refused_.empty()) refused_[row] = 0;
  if (!bytes) return;
  if (timeAsText) {
    decodeTimeText(row, *bytes, clock);
  } else if (kind == CellKind::Binary) {
    texts_[row] = own(HexText(*bytes));
  } else if (kind == CellKind::WideChars) {
    // The bytes are copied into real SQLWCHAR units rather than cast. A trailing partial unit is
    // dropped: 7 bytes make 3 units where SQLWCHAR has 2 bytes.
    std::vector<SQLWCHAR> units(bytes->size() / sizeof(SQLWCHAR));
    std::memcpy(units.data(), bytes->data(), units.size() * sizeof(SQLWCHAR));
    texts_[row] = own(Utf16ToUtf8(units.data(), units.size()));
  } else {
    texts_[row] = own(std::move(*bytes));
  }
}

// Has to agree with the cell types in View: Binary is String, not Bytes, because its cells hold
// hex text by then.
sqldb::ScanKind ColumnBuffer::ScanKindOf() const {
  switch (kind) {
    case CellKind::Int64:
      return sqldb::ScanKind::Int64;
    case CellKind::Uint64:
      return sqldb::ScanKind::Uint64;
    case CellKind::Float64:
      return sqldb::ScanKind::Float64;
    case CellKind::Bool:
      return sqldb::ScanKind::Bool;
    case CellKind::Date:
    case CellKind::TimeOfDay:
    case CellKind::Timestamp:
    case CellKind::Time2:
      return sqldb::ScanKind::Time;
    case CellKind::Guid:
    case CellKind::Binary:
      return sqldb::ScanKind::String;
    case CellKind::Chars:
    case CellKind::WideChars:
      return sqldb::ScanKind::Bytes;
    case CellKind::Unsupported:
      break;
  }
  return sqldb::ScanKind::Any;
}

// Hands out pointers shifted by begin, without copying cells. The nulls pointer is settled at the
// call, so a NULL set afterwards may be missing from a view taken earlier. Unsupported gets
// nothing but nulls.
sqldb::ColumnBlock ColumnBuffer::View(size_t begin) const {
  sqldb::ColumnBlock c;
  c.nulls = Nulls(begin);
  switch (kind) {
    case CellKind::Int64:
      c.type = sqldb::CellType::Int64;
      c.values = reinterpret_cast<const SQLBIGINT*>(buffer_.data()) + begin;
      break;
    case CellKind::Uint64:
      c.type = sqldb::CellType::Value;
      c.cells = cells_.data() + begin;
      break;
    case CellKind::Float64:
      c.type = sqldb::CellType::Float64;
      c.values = reinterpret_cast<const SQLDOUBLE*>(buffer_.data()) + begin;
      break;
    case CellKind::Bool:
      c.type = sqldb::CellType::Bool;
      c.values = bools_.data() + begin;
      break;
    case CellKind::Date:
    case CellKind::TimeOfDay:
    case CellKind::Timestamp:
    case CellKind::Time2:
      c.type = sqldb::CellType::Time;
      c.values = times_.data() + begin;
      break;
    case CellKind::Guid:
    case CellKind::Binary:
      c.type = sqldb::CellType::Text;
      c.texts = texts_.data() + begin;
      break;
    case CellKind::Chars:
    case CellKind::WideChars:
      c.type = sqldb::CellType::Bytes;
      c.texts = texts_.data() + begin;
      break;
    case CellKind::Unsupported:
      break;
  }
  return c;
}

}  // namespace orbiq::odbc
