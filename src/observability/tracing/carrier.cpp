/*
 * Stores headers in a map under lower-cased keys and lower-cases each lookup too, so a name
 * matches whatever its case.
 */
#include "core/strings.h"
#include "observability/tracing/propagation.h"

namespace orbiq::observability::tracing {

// Goes through Set, so of two entries whose names differ only in case, the later one wins.
MapCarrier::MapCarrier(std::initializer_list<std::pair<const std::string, std::string>> entries) {
  for (const auto& [key, value] : entries) Set(key, value);
}

std::string MapCarrier::Get(std::string_view key) const {
  auto it = entries_.find(core::ToLower(key));
  return it == entries_.end() ? std::string() : it->second;
}

void MapCarrier::Set(std::string_view key, std::string_view value) {
  entries_[core::ToLower(key)] = std::string(value);
}

}  // namespace orbiq::observability::tracing
