/*
 * Makes, prints and reads the fixed-size trace and span identifiers. Text and bytes keep the same
 * order, high digit first, so parsing what Hex wrote gives the same bytes back. Validity and
 * generation both rest on IsZero, so a generated identifier counts as set.
 */
#include "observability/tracing/span_context.h"

#include <random>

namespace orbiq::observability::tracing {

bool SpanContext::IsValid() const { return !IsZero(traceID) && !IsZero(spanID); }

std::string Hex(const uint8_t* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

namespace {

int hexDigit(char c, bool allowUpper) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (allowUpper && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One generator per thread: ids are made on the server's call threads without a shared lock.
std::mt19937_64& generator() {
  // Seeded once, on the thread's first identifier, from two draws of the random device: one moved
  // to the upper half, the other xored in.
  thread_local std::mt19937_64 engine([] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
  }());
  return engine;
}

template <size_t N>
std::array<uint8_t, N> randomID() {
  std::array<uint8_t, N> id{};
  // All zero means "not set", so such a draw is repeated; the zeroed start also makes the loop run
  // the first time.
  while (IsZero(id)) {
    for (size_t i = 0; i < N; i += 8) {
      uint64_t word = generator()();
      for (size_t j = 0; j < 8 && i + j < N; ++j) id[i + j] = static_cast<uint8_t>(word >> (8 * j));
    }
  }
  return id;
}

}  // namespace

template <size_t N>
std::optional<std::array<uint8_t, N>> ParseHexID(std::string_view text, bool allowUpper) {
  // The exact length keeps the indexing below in bounds.
  if (text.size() != 2 * N) return std::nullopt;
  std::array<uint8_t, N> id{};
  for (size_t i = 0; i < N; ++i) {
    int high = hexDigit(text[2 * i], allowUpper);
    int low = hexDigit(text[2 * i + 1], allowUpper);
    if (high < 0 || low < 0) return std::nullopt;
    id[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return id;
}
// The template's body is visible only here, so each size used by other files needs an
// instantiation, or linking fails.
template std::optional<TraceID> ParseHexID<16>(std::string_view, bool);
template std::optional<SpanID> ParseHexID<8>(std::string_view, bool);
template std::optional<std::array<uint8_t, 1>> ParseHexID<1>(std::string_view, bool);

TraceID NewTraceID() { return randomID<16>(); }
SpanID NewSpanID() { return randomID<8>(); }

}  // namespace orbiq::observability::tracing
