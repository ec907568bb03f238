// The W3C tracestate header: vendor entries carried along a trace unchanged. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orbiq::observability::tracing {

inline constexpr size_t kMaxTraceStateMembers = 32;

// The members of a tracestate header joined by ",", optional white space and empty members
// removed; nullopt when a member is malformed, a key repeats or there are too many members.
std::optional<std::string> NormalizeTraceState(std::string_view header);

}  // namespace orbiq::observability::tracing
