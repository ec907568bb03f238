// Helpers for the real-driver suites: the conversion of one query's result the way the engine does
// it (dynamic converter, rows closed).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/frame_meta.h"
#include "sqldb/db.h"
#include "sqlutil/frame_from_rows.h"
#include "support/databases.h"

namespace orbiq::sqlutil::testing {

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

using OptD = std::optional<double>;
using OptS = std::optional<std::string>;
using OptT = std::optional<data::Time>;

// A real-database fixture (support/databases.h) that converts query results.
template <class DatabaseTest>
class FrameTest : public DatabaseTest {
 protected:
  std::shared_ptr<data::Frame> Frame(std::string_view sql, int64_t rowLimit = -1) {
    FrameResult got = Convert(*this->db_, sql, rowLimit);
    EXPECT_TRUE(got.ok()) << got.err.message();
    return got.frame;
  }
};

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

// The texts of the frame's notices, in order.
inline std::vector<std::string> Notices(const data::Frame& f) {
  std::vector<std::string> out;
  if (f.Meta) {
    for (const auto& n : f.Meta->Notices) out.push_back(n.Text);
  }
  return out;
}

}  // namespace orbiq::sqlutil::testing
