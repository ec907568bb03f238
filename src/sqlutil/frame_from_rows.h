// Folder sqlutil: database rows to frames: the converters per column kind and the typed and
// dynamic conversion of a result into a frame. Above data and sqldb.
//
// FrameFromRows: one open database result into one frame. The typed path picks a converter per
// column from the column descriptions and appends scanned rows one by one; the dynamic path
// (taken when any converter is Dynamic) infers each column's conversion from the kinds of the
// values it receives. Runs on the calling thread; shares nothing but the immutable built-in
// converters. The result is read forwards once and never closed here.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/result.h"
#include "data/frame.h"
#include "data/value.h"
#include "sqldb/column_type.h"
#include "sqldb/rows.h"
#include "sqlutil/converter.h"

namespace orbiq::sqlutil {

// A frame and an error; both are set when iteration of the result ended with an error after
// the frame was built (the frame then holds every row read before it).
struct FrameResult {
  std::shared_ptr<data::Frame> frame;
  core::Error err;

  bool ok() const { return !err; }
  const core::Error& error() const { return err; }
  std::shared_ptr<data::Frame> value() && { return std::move(frame); }
};

// rowLimit < 0: no limit. A row beyond the limit adds the warning notice "Results have been
// limited to <n> because the SQL row limit was reached" (both paths). Typed path: rows of every
// result set go into the one frame. Dynamic path: rows of a later result set are appended only
// when its column names equal the first set's and, where the layer reports its columns' kinds
// (Rows::ColumnKinds), they convert alike; other sets are not read, and the frame says so
// ("<n> further result sets with other columns were not read"). It also warns of cells that the
// layer could not convert, and of times outside the years a frame's time field holds (about 1678
// to 2262), which become null too ("<n> values of column \"c\" could not be converted and are
// null"), and of texts that were not valid UTF-8, whose invalid bytes become U+FFFD ("<n> values
// of column \"c\" were not valid UTF-8: invalid bytes were replaced by U+FFFD").
FrameResult FrameFromRows(sqldb::Rows& rows, int64_t rowLimit,
                          const std::vector<Converter>& converters);

// ---- typed path ------------------------------------------------------------------------------

struct ScanRow {
  std::vector<std::string> Columns;
  std::vector<ScanKind> Types;

  void Append(std::string name, ScanKind kind);
  // One fresh destination per column (see NewScanDestination).
  std::vector<data::Value> NewScannableRow() const;
};

struct RowConverter {
  ScanRow Row;
  std::vector<Converter> Converters;  // one per column, in column order

  bool hasConverter(size_t i) const { return i < Converters.size(); }
  std::vector<data::Value> NewScannableRow() const { return Row.NewScannableRow(); }
};

// The first converter that matches each column (by match), else NewDefaultConverter. Fails on a
// repeated column name. The chosen converter's column slot receives the column's description.
core::Result<RowConverter> MakeScanRow(const std::vector<sqldb::ColumnType>& colTypes,
                                       const std::vector<std::string>& colNames,
                                       const std::vector<Converter>& converters);

// Whether v applies to a column: by exact column name (when v names one), exact database type
// name (an empty one matches an empty one), or a regular expression found in the type name.
bool match(const Converter& v, std::string_view dbType, std::string_view colName);

// An unnamed frame with one empty field per converter, named after the column at its position.
std::shared_ptr<data::Frame> NewFrame(const std::vector<std::string>& columns,
                                      const std::vector<Converter>& converters);

// Converts one scanned row and appends it; on an error nothing of the row is appended.
core::Error Append(data::Frame& frame, std::span<const data::Value> row,
                   const std::vector<Converter>& converters);

// ---- dynamic path ----------------------------------------------------------------------------

// The inferred conversion of one column. kind: "float64", "time" or "string" (informational).
struct Field {
  std::string name;
  FieldConverter converter;
  std::string kind;
};

// What findDataTypes read.
struct DataTypes {
  std::vector<Field> fields;                   // one per column, in column order
  std::vector<std::vector<data::Value>> rows;  // the rows read, as scanned
  int64_t rowCount = 0;                        // rows read so far (toward the limit)
  bool finished = false;                       // true when no row is left to read
};

// Reads rows until every column has had a non-null value (a later such row replacing an
// earlier one's choice) or the result ends, and keeps the rows read. When `finished` is false
// the result stands after the row that completed the inference; the caller reads the rest with
// the inferred conversions.
core::Result<DataTypes> findDataTypes(sqldb::Rows& rows, int64_t rowLimit,
                                      const std::vector<sqldb::ColumnType>& types);

// The dynamic path (see FrameFromRows for the rows it reads and the notices it adds). Only the
// rows read before inference completes are held as scanned values;
// every later row is converted straight into its typed column, a block of rows at a time where
// the rows read in blocks (a conversion that takes a column's cells whole copies the column
// without boxing a value per cell). Name-matched converters
// (InputColumnName) replace a column's inferred conversion. A conversion error fails the whole
// result, but the rest of the result is still scanned first so that a scan error, which a
// reader of every row would meet first, takes precedence.
core::Result<std::shared_ptr<data::Frame>> frameDynamic(sqldb::Rows& rows, int64_t rowLimit,
                                                        const std::vector<sqldb::ColumnType>& types,
                                                        const std::vector<Converter>& converters);

}  // namespace orbiq::sqlutil
