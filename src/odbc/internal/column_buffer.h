// ColumnBuffer: one result column's bound block buffer and the decoded cells of the current block,
// in the layout of sqldb::ColumnBlock. Integers and floats are read straight from the bound
// buffer; times and booleans are converted into arrays of their own; byte strings are views into
// the bound buffer, or into copies the buffer owns (values re-read whole, text converted from
// UTF-16, binary as hex text, GUIDs); unsigned 64-bit integers are boxed. A time column may be
// bound as text and read by our own rules (ParseTemporalText), or have its NULL cells read again
// as text to tell them from values the driver gave as NULL (zero dates); a date or time that
// cannot be (month 0, February 30, ...), or that those rules refuse, is SQL NULL and marked
// refused. One reader thread; the owning Rows decides when cells are decoded.
#pragma once

#include <sql.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/time.h"
#include "odbc/values.h"
#include "sqldb/row_block.h"
#include "sqldb/scan_kind.h"

namespace orbiq::odbc {

// The block's integer cells are handed out as the C buffers the driver filled.
static_assert(std::is_same_v<SQLBIGINT, int64_t>);

class ColumnBuffer {
 public:
  // What the column is, and how it is bound (set by the owner's binding plan).
  std::string name;
  SQLSMALLINT sqlType = 0;
  CellKind kind = CellKind::Unsupported;
  SQLSMALLINT cType = 0;
  bool bound = false;        // bound with SQLBindCol; otherwise every cell is read with SQLGetData
  bool timeAsText = false;   // a time kind bound and read as SQL_C_CHAR text
  bool nullsAsText = false;  // a time kind whose NULL cells are read again as text
  size_t width = 0;          // bytes per row in the bound buffer
  size_t capacity = 0;       // value bytes a bound cell holds whole

  // The kind of the values View hands out (the data::Value alternative Scan gives).
  sqldb::ScanKind ScanKindOf() const;
  // Sizes the buffers for blocks of `rowsetSize` rows; with `staged`, also a one-row buffer that
  // single-row fetches fill (see BindStaging).
  void Allocate(size_t rowsetSize, bool staged = false);
  // SQLBindCol of the bound buffer as column `number` (1-based); a no-op when not bound.
  SQLRETURN Bind(SQLHSTMT stmt, SQLUSMALLINT number);
  // SQLBindCol of the one-row staging buffer instead: each one-row fetch fills it, and TakeStaged
  // copies the cell into a row of the block.
  SQLRETURN BindStaging(SQLHSTMT stmt, SQLUSMALLINT number);
  // The staged cell as row `row` of the block, as if a block fetch had put it there.
  void TakeStaged(size_t row);
  // Whether the staged cell must be read with SQLGetData (see NeedsGetData).
  bool StagedNeedsGetData() const { return NeedsGetData(stagingIndicator_); }
  // Whether a cell with this indicator is not held whole by the bound buffer and has to be read
  // with SQLGetData: every cell of an unbound column, a value longer than the buffer (or of a
  // length the driver does not tell), and a NULL cell of a nullsAsText column.
  bool NeedsGetData(SQLLEN indicator) const {
    if (!bound) return true;
    if (indicator == SQL_NULL_DATA) return nullsAsText;
    return ReadsBytes() && (indicator < 0 || static_cast<size_t>(indicator) > capacity);
  }

  // Forgets the cells decoded for the previous block.
  void StartBlock() {
    owned_.clear();
    refusedInBlock_ = false;
    blockHasNull_ = false;
  }
  // Decodes rows [begin, end) from the bound buffer. Rows whose cell the buffer does not hold
  // whole (longer than the buffer, or an unbound column) are appended to `reRead` and wait for
  // SetFixedCell or SetBytesCell.
  void DecodeBound(size_t begin, size_t end, ZoneClock& clock, std::vector<size_t>* reRead);
  // A cell read with SQLGetData: for fixed-size kinds the C value at `value` (of this column's
  // C type), or SQL NULL.
  void SetFixedCell(size_t row, const void* value, bool null, ZoneClock& clock);
  // For byte kinds (and time kinds read as text): the bytes as the driver sent them (UTF-16 for
  // wide text), or SQL NULL.
  void SetBytesCell(size_t row, std::optional<std::string> bytes, ZoneClock& clock);

  bool IsVariable() const { return isVariable(kind); }
  // Cells arrive as bytes of varying length (read in pieces when longer than the buffer).
  bool ReadsBytes() const { return IsVariable() || timeAsText; }
  // A cell of a nullsAsText column read again as text, or SQL NULL.
  void SetTimeTextCell(size_t row, std::optional<std::string_view> text, ZoneClock& clock);
  // Whether a cell may be refused (time kinds), and the refused rows among [begin, end) of the
  // block.
  bool MayRefuse() const { return !refused_.empty(); }
  bool RefusedInBlock() const { return refusedInBlock_; }
  int64_t RefusedIn(size_t begin, size_t end) const;
  // The decoded cells from row `begin` on. The pointers stay valid until Allocate, but for the
  // nulls, which are left out while no cell of the block is SQL NULL (see Nulls).
  sqldb::ColumnBlock View(size_t begin) const;
  // ColumnBlock::nulls from row `begin` on: nullptr while no cell of the block is SQL NULL.
  const uint8_t* Nulls(size_t begin) const {
    return blockHasNull_ ? nulls_.data() + begin : nullptr;
  }

  static bool isVariable(CellKind k) {
    return k == CellKind::Chars || k == CellKind::Binary || k == CellKind::WideChars;
  }
  // Bytes after the value that the driver adds to a cell of this kind (a terminating NUL).
  static size_t terminatorOf(CellKind k);
  size_t Terminator() const { return timeAsText ? 1 : terminatorOf(kind); }

 private:
  const char* cellAt(size_t row) const {
    return reinterpret_cast<const char*>(buffer_.data() + row * width);
  }
  void decodeFixed(size_t row, const char* p, ZoneClock& clock);
  void setNull(size_t row, bool null) {
    nulls_[row] = null ? 1 : 0;
    blockHasNull_ |= null;
  }
  // A time cell our rules refuse: SQL NULL, marked refused.
  void refuse(size_t row) {
    setNull(row, true);
    refused_[row] = 1;
    refusedInBlock_ = true;
  }
  void decodeTimeText(size_t row, std::string_view text, ZoneClock& clock);
  std::string_view own(std::string bytes);

  std::vector<std::byte> buffer_;  // rowsetSize * width bytes (widths keep every cell aligned)
  std::vector<SQLLEN> indicators_;
  std::vector<std::byte> staging_;  // one row, for blocks gathered from one-row fetches
  SQLLEN stagingIndicator_ = 0;
  std::vector<uint8_t> nulls_;
  std::vector<core::Time> times_;   // time kinds
  std::vector<uint8_t> bools_;      // BIT: 0 or 1
  std::vector<uint8_t> refused_;    // time kinds read as text: 1 where our rules refused the cell
  bool refusedInBlock_ = false;     // some cell of the block was refused
  bool blockHasNull_ = false;       // some cell of the block is SQL NULL
  std::vector<data::Value> cells_;  // Uint64: boxed, data::Null for SQL NULL
  std::vector<std::string_view> texts_;
  std::deque<std::string> owned_;  // bytes the views point to outside the bound buffer
};

}  // namespace orbiq::odbc
