/*
 * Merges attribute lists by linear key search; since only `high` is searched, a key repeated
 * within `low` stays repeated.
 */
#include "observability/tracing/attribute.h"

namespace orbiq::observability::tracing {

Attributes MergeAttributes(const Attributes& high, const Attributes& low) {
  Attributes merged = high;
  for (const Attribute& attribute : low) {
    bool shadowed = false;
    for (const Attribute& kept : high) shadowed = shadowed || kept.key == attribute.key;
    if (!shadowed) merged.push_back(attribute);
  }
  return merged;
}

}  // namespace orbiq::observability::tracing
