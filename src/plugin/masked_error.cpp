/*
 * Swaps an error's text for its masked form while keeping the kinds that callers test for.
 */
#include "plugin/masked_error.h"

#include <string>

namespace orbiq::plugin {

core::Error MaskedError(const core::SecretMask& mask, const core::Error& err) {
  if (!err || mask.Empty()) return err;
  std::string masked = mask.Apply(err.message());
  if (masked == err.message()) return err;
  core::ErrorTraits traits = err.traits();
  traits.deadlineExceeded = core::IsDeadlineExceeded(err);
  traits.canceled = core::IsCanceled(err);
  // A wrapped cause may carry the time-out flag that err itself lacks.
  traits.timeout =
      traits.timeout || core::FindIf(err, [](const core::ErrorTraits& t) { return t.timeout; });
  return core::NewError(std::move(masked), traits);
}

}  // namespace orbiq::plugin
