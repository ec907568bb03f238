// A TCP port that is free at the moment: the system picks one for a listener on the loopback
// address, which is closed again. Safe on any thread.
#pragma once

#include "core/result.h"

namespace orbiq::backend::standalone {

core::Result<int> GetFreePort();

}  // namespace orbiq::backend::standalone
