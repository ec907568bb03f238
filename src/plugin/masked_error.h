// An error whose text may quote what a data source was configured with (a driver's connect
// failure names its host, database or user), shown with the data source's secrets hidden. Pure
// function; safe from any thread.
#pragma once

#include "core/error.h"
#include "core/secret_mask.h"

namespace orbiq::plugin {

// `err` itself when its text holds no secret; otherwise a new error with the masked text and the
// kinds found along err's chain (deadline exceeded, cancelled, time-out), which does not keep the
// chain, whose texts still hold the secret.
core::Error MaskedError(const core::SecretMask& mask, const core::Error& err);

}  // namespace orbiq::plugin
