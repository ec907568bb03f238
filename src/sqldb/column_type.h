// A result column's description as a database layer reports it.
#pragma once

#include <optional>
#include <string>

#include "sqldb/scan_kind.h"

namespace orbiq::sqldb {

struct ColumnType {
  std::string Name;
  std::string DatabaseTypeName;  // empty when the layer does not report it
  ScanKind ScanType = ScanKind::Any;
  std::optional<bool> Nullable;  // empty: not reported
};

}  // namespace orbiq::sqldb
