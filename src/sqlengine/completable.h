// Completable: the optional source of schema, table and column lists that the resource routes
// serve. Implementations must be safe for concurrent calls.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/result.h"

namespace orbiq::sqlengine {

// Request options, read from the resource call's JSON body.
using Options = std::map<std::string, std::string>;
// A list of names; an absent list is answered as JSON null.
using ResourceList = std::optional<std::vector<std::string>>;

class Completable {
 public:
  virtual ~Completable() = default;
  virtual core::Result<ResourceList> Schemas(const core::Context& ctx, const Options& options) = 0;
  virtual core::Result<ResourceList> Tables(const core::Context& ctx, const Options& options) = 0;
  virtual core::Result<ResourceList> Columns(const core::Context& ctx, const Options& options) = 0;
};

}  // namespace orbiq::sqlengine
