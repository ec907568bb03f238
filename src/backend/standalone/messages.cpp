/*
 * Builds the pair of sinks on the first call and hands every caller the same object.
 */
#include "backend/standalone/messages.h"

#include <unistd.h>

namespace orbiq::backend::standalone {

const Messages& ProcessMessages() {
  static const Messages messages{observability::log::FileDescriptorSink(STDOUT_FILENO),
                                 observability::log::StandardPlainTextLogger()};
  return messages;
}

}  // namespace orbiq::backend::standalone
