// The catalog lists of a real pool, for the catalog suites.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/catalog.h"

namespace orbiq::plugin::testing {

inline Catalog CatalogOf(std::shared_ptr<sqldb::DB> pool) {
  return Catalog([pool] { return core::Result<std::shared_ptr<sqldb::DB>>(pool); });
}

// The list, or the error's text as its one element.
inline std::vector<std::string> Names(core::Result<sqlengine::ResourceList> got) {
  if (!got.ok()) return {"error: " + got.error().message()};
  return got->value_or(std::vector<std::string>{});
}

}  // namespace orbiq::plugin::testing
