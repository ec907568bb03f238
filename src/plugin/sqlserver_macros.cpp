// Microsoft SQL Server: the defaults compare and group in its own forms; buckets and epoch
// buckets in its functions. Not tested against a server: the SQL is checked by its text.
#include <fmt/format.h>

#include "plugin/internal/macro_parts.h"

namespace orbiq::plugin::internal {

namespace {

using sqlengine::Query;

core::Result<std::string> timeBucket(const Query& q, const Args& args) {
  ORBIQ_ASSIGN_OR_RETURN(int64_t n, BucketSeconds(q, args));
  // DATEADD takes an int: whole days first, then the seconds of the last day.
  const std::string bucket =
      FloorMultiple(fmt::format("DATEDIFF_BIG(second, '19700101', {})", args[0]), n);
  return fmt::format(
      "DATEADD(second, {0} % 86400, DATEADD(day, {0} / 86400, "
      "CAST('19700101' AS datetime2)))",
      bucket);
}

core::Result<std::string> unixEpochBucket(const Query& q, const Args& args) {
  ORBIQ_ASSIGN_OR_RETURN(int64_t n, BucketSeconds(q, args));
  return FloorMultiple(args[0], n);
}

}  // namespace

sqlengine::Macros SqlServerMacros() {
  return {{"timeBucket", timeBucket}, {"unixEpochBucket", unixEpochBucket}};
}

}  // namespace orbiq::plugin::internal
