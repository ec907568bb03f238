// The key an instance is cached under: the data source's ID, or, for a call of a tenant, the
// text "<tenant>#<ID>". The two forms are different alternatives of a variant, so they never
// collide, not even for a tenant whose key text looks like a number. Plain value type.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace orbiq::backend::instancemgmt {

using CacheKey = std::variant<int64_t, std::string>;

// The default text form: the ID in decimal, or the tenant key's text.
std::string CacheKeyString(const CacheKey& key);

}  // namespace orbiq::backend::instancemgmt
