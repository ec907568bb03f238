/*
 * Turns a cache key into text according to which alternative the variant holds.
 */
#include "backend/instancemgmt/cache_key.h"

namespace orbiq::backend::instancemgmt {

std::string CacheKeyString(const CacheKey& key) {
  if (const int64_t* id = std::get_if<int64_t>(&key)) return std::to_string(*id);
  return std::get<std::string>(key);
}

}  // namespace orbiq::backend::instancemgmt
