// Operations of the query records.
#include "backend/query_data.h"

namespace orbiq::backend {

core::Duration TimeRange::Duration() const {
  int64_t seconds = To.UnixSeconds() - From.UnixSeconds();
  int64_t nanos = static_cast<int64_t>(To.Nanosecond()) - From.Nanosecond();
  return core::Duration(seconds * 1'000'000'000 + nanos);
}

}  // namespace orbiq::backend
