// The identity of a span as it travels between processes: trace and span identifiers, the W3C
// trace flags and trace state. Plain values; identifier generation is safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orbiq::observability::tracing {

using TraceID = std::array<uint8_t, 16>;
using SpanID = std::array<uint8_t, 8>;

inline constexpr uint8_t TraceFlagsSampled = 0x01;

struct SpanContext {
  TraceID traceID{};
  SpanID spanID{};
  uint8_t traceFlags = 0;
  std::string traceState;  // W3C tracestate members, passed on as received
  bool remote = false;     // extracted from a caller rather than started here

  // Both identifiers set (not all zero).
  bool IsValid() const;
  bool IsSampled() const { return (traceFlags & TraceFlagsSampled) != 0; }
};

template <size_t N>
bool IsZero(const std::array<uint8_t, N>& id) {
  for (uint8_t b : id) {
    if (b != 0) return false;
  }
  return true;
}

// Lower-case hexadecimal, two digits per byte.
std::string Hex(const uint8_t* bytes, size_t size);
template <size_t N>
std::string Hex(const std::array<uint8_t, N>& id) {
  return Hex(id.data(), N);
}

// Exactly 2*N hex digits; upper-case digits only with `allowUpper`.
template <size_t N>
std::optional<std::array<uint8_t, N>> ParseHexID(std::string_view text, bool allowUpper);

// Fresh random identifiers, never all zero.
TraceID NewTraceID();
SpanID NewSpanID();

}  // namespace orbiq::observability::tracing
