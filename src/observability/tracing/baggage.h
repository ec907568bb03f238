// W3C baggage: application-defined key/value members that travel with a trace, and their place
// in a call's context. Plain values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"

namespace orbiq::observability::tracing {

struct BaggageMember {
  std::string key;
  std::string value;                    // decoded
  std::vector<std::string> properties;  // "name" or "name=value", as received
  friend bool operator==(const BaggageMember&, const BaggageMember&) = default;
};

struct Baggage {
  std::vector<BaggageMember> members;  // in header order; a repeated key keeps its last value
};

// Limits of a baggage header; beyond them the whole header is refused.
inline constexpr size_t kMaxBaggageMembers = 180;
inline constexpr size_t kMaxBaggageMemberBytes = 4096;
inline constexpr size_t kMaxBaggageBytes = 8192;

// The members of a "baggage" header; nullopt when any member is malformed or a limit is passed.
std::optional<Baggage> ParseBaggage(std::string_view header);
// The header form, values percent-encoded where needed.
std::string FormatBaggage(const Baggage& baggage);

core::Context ContextWithBaggage(const core::Context& ctx, Baggage baggage);
// The baggage of ctx; empty when it has none.
Baggage BaggageFromContext(const core::Context& ctx);

}  // namespace orbiq::observability::tracing
