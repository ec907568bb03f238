// Where standalone mode writes what it has to say: some texts go to standard output exactly as
// they are, the rest through the plain-text logger to the inherited standard error. Tests pass
// their own sinks. Both sinks are safe to call from any thread.
#pragma once

#include "observability/log/logger.h"

namespace orbiq::backend::standalone {

struct Messages {
  observability::log::LineSink standardOutput;
  observability::log::PlainTextLogger plain;
};

// Descriptor 1 and observability::log::StandardPlainTextLogger().
const Messages& ProcessMessages();

}  // namespace orbiq::backend::standalone
