// Helpers for the real-driver suites: a pool over the registered "odbc" driver and the
// conversion of one query's result the way the engine does it (dynamic converter, rows closed).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "sqlutil/frame_from_rows.h"
#include "odbc/odbc_driver.h"
#include "sqldb/db.h"

namespace orbiq::sqlutil::testing {

inline std::shared_ptr<sqldb::DB> OpenPool(const std::string& connectionString) {
  odbc::Register();
  auto db = sqldb::Open("odbc", connectionString);
  EXPECT_TRUE(db.ok());
  return db.ok() ? *db : nullptr;
}

inline Converter DynamicConverter() {
  Converter c;
  c.Name = "dynamic";
  c.Dynamic = true;
  return c;
}

// The frame of one query, or the query's error in `err`.
inline FrameResult Convert(sqldb::DB& db, std::string_view sql, int64_t rowLimit = -1) {
  auto rows = db.Query(core::Context::Background(), sql);
  if (!rows.ok()) return {nullptr, rows.error()};
  FrameResult got = FrameFromRows(**rows, rowLimit, {DynamicConverter()});
  (void)(*rows)->Close();
  return got;
}

inline std::vector<data::Value> Column(const data::Frame& f, size_t k) {
  std::vector<data::Value> out;
  for (size_t i = 0; i < f.Fields[k]->Len(); ++i) out.push_back(f.Fields[k]->At(i));
  return out;
}

struct WantField {
  std::string name;
  data::FieldType type;
  std::vector<data::Value> values;
};

// Field by field: name, type and every value.
inline void ExpectFields(const data::Frame& f, const std::vector<WantField>& want) {
  ASSERT_EQ(f.Fields.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE(want[k].name);
    EXPECT_EQ(f.Fields[k]->Name, want[k].name);
    EXPECT_EQ(f.Fields[k]->Type(), want[k].type);
    EXPECT_EQ(Column(f, k), want[k].values);
  }
}

}  // namespace orbiq::sqlutil::testing
