// Small text helpers of the header formats (W3C, Jaeger, OpenTelemetry variables). Pure
// functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbiq::observability::tracing {

// The pieces between `separator`s (an empty text is one empty piece).
std::vector<std::string_view> SplitText(std::string_view text, char separator);
// "%XX" escapes decoded (either case); nullopt for a malformed escape.
std::optional<std::string> PercentDecode(std::string_view text);

}  // namespace orbiq::observability::tracing
