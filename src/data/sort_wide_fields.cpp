/*
 * Puts a wide frame's time field first and orders the others by name, then by labels. The time
 * field is taken out before sorting and put back afterwards, so it never takes part in the
 * comparison. The schema is checked before anything moves, so an error leaves the field order
 * alone.
 */
#include <algorithm>

#include "data/timeseries.h"

namespace orbiq::data {
namespace {

bool lessLabels(const Field& a, const Field& b, const std::vector<std::string>& keys, int& cmp) {
  bool aHas = a.Labels.has_value();
  bool bHas = b.Labels.has_value();
  if (!aHas || !bHas) {
    // A field without labels sorts before one with labels; two without tie.
    cmp = aHas == bHas ? 0 : (aHas ? 1 : -1);
    return cmp < 0;
  }
  if (keys.empty()) {
    std::string as = a.Labels->String();
    std::string bs = b.Labels->String();
    cmp = as < bs ? -1 : (as > bs ? 1 : 0);
    return cmp < 0;
  }
  // The first differing key decides. A missing label compares as empty text, and labels outside
  // keys are ignored.
  for (const std::string& key : keys) {
    auto ai = a.Labels->find(key);
    auto bi = b.Labels->find(key);
    std::string_view av = ai == a.Labels->end() ? std::string_view() : std::string_view(ai->second);
    std::string_view bv = bi == b.Labels->end() ? std::string_view() : std::string_view(bi->second);
    if (av != bv) {
      cmp = av < bv ? -1 : 1;
      return cmp < 0;
    }
  }
  cmp = 0;
  return false;
}

}  // namespace

core::Error SortWideFrameFields(Frame& frame, const std::vector<std::string>& keys) {
  TimeSeriesSchema schema = GetTimeSeriesSchema(frame);
  if (schema.Type != TimeSeriesTypeWide) {
    return core::NewError(
        "field sorting for a wide time series frame called on a series that is not a wide frame");
  }
  auto& fields = frame.Fields;
  std::shared_ptr<Field> timeField = fields[schema.TimeIndex];
  // Moving the time field to the end lets it be popped without shifting the rest. Tied fields keep
  // the order after this swap: T, A, B, C is sorted from C, A, B.
  std::swap(fields[schema.TimeIndex], fields.back());
  fields.pop_back();
  std::stable_sort(fields.begin(), fields.end(),
                   [&keys](const std::shared_ptr<Field>& a, const std::shared_ptr<Field>& b) {
                     if (a->Name != b->Name) return a->Name < b->Name;
                     int cmp = 0;
                     return lessLabels(*a, *b, keys, cmp);
                   });
  fields.insert(fields.begin(), std::move(timeField));
  return {};
}

}  // namespace orbiq::data
