// Default text forms (the %v of messages) and kind names (the %T) of dynamic values, in the
// spelling the host's users know from its error texts ("int64", "*float64", "time.Time",
// "[]uint8", "<nil>"). Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "data/value.h"

namespace orbiq::data {

// Integers in decimal, floats in the shortest %g form (1e+06, 0.5, NaN, +Inf), bool as
// "true"/"false", text as is, times as core::Time::String, a present optional as its value, an
// absent optional and the untyped null as "<nil>", bytes and raw JSON as a list of decimal byte
// values ("[104 105]"), an enum index as its number.
std::string ValueToString(const Value& v);

// "int8" ... "float64", "string", "bool", "time.Time", "json.RawMessage", "data.EnumItemIndex";
// optional kinds with a leading "*"; "[]uint8" for bytes; "<nil>" for the untyped null.
std::string_view KindName(const Value& v);

// The kind name of the Value alternative with this index (as KindName).
std::string_view KindNameAt(size_t variantIndex);

}  // namespace orbiq::data
