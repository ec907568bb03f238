// Helpers shared by the fuzz targets that build structured values from their input: a reader
// that takes fixed-size numbers from the front of the bytes (zeros once they run out, so that
// every input decodes), the zones the time targets read wall times in, and the failure check.
// Header only; each target runs on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "core/time_zone.h"

namespace orbiq::fuzz {

// Aborts, naming the check that failed, so that a crash report points at the invariant.
// (The builtins, since Clang 14 lacks std::source_location on this standard library.)
inline void require(bool condition, const char* file = __builtin_FILE(),
                    int line = __builtin_LINE()) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s:%d\n", file, line);
  std::abort();
}

class Bytes {
 public:
  explicit Bytes(std::string_view data) : data_(data) {}

  bool empty() const { return data_.empty(); }
  std::string_view rest() const { return data_; }

  template <class T>
  T take() {
    T value{};
    const size_t n = data_.size() < sizeof(T) ? data_.size() : sizeof(T);
    if (n > 0) std::memcpy(&value, data_.data(), n);
    data_.remove_prefix(n);
    return value;
  }
  uint8_t byte() { return take<uint8_t>(); }
  // 0 ... bound - 1.
  uint64_t below(uint64_t bound) { return bound == 0 ? 0 : take<uint64_t>() % bound; }
  // Up to `max` bytes.
  std::string_view text(size_t max) {
    const size_t n = data_.size() < max ? data_.size() : max;
    std::string_view out = data_.substr(0, n);
    data_.remove_prefix(n);
    return out;
  }

 private:
  std::string_view data_;
};

// Zones with the shapes that make wall times hard: fixed offsets, both hemispheres' daylight
// saving, half-hour saving (Lord Howe), a skipped day (Apia 2011), negative saving (Dublin),
// two-hour saving (Troll), changes at midnight (Havana, Sao Paulo), yearly moves (Casablanca),
// and offsets of whole seconds in their oldest times (every zone's local mean time).
inline const std::vector<std::shared_ptr<const core::TimeZone>>& TestZones() {
  static const auto* zones = [] {
    auto* out = new std::vector<std::shared_ptr<const core::TimeZone>>;
    for (std::string_view name :
         {"UTC", "+05:30", "-09:30", "+14:00", "Europe/Berlin", "America/New_York",
          "Australia/Lord_Howe", "Pacific/Apia", "America/Sao_Paulo", "Africa/Casablanca",
          "Europe/Dublin", "Antarctica/Troll", "Asia/Kolkata", "America/St_Johns",
          "Pacific/Chatham", "America/Havana", "Europe/Moscow", ""}) {
      auto zone = core::TimeZone::Load(name);
      require(zone.ok());  // the system zone database must be installed
      out->push_back(std::move(zone).value());
    }
    return out;
  }();
  return *zones;
}

}  // namespace orbiq::fuzz
