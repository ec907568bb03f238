// The framework's logger: the same object as the process logger of backend/log.
#pragma once

#include <memory>

#include "backend/log/logger.h"

namespace orbiq::backend {

inline const std::shared_ptr<log::Logger>& Logger() { return log::DefaultLogger(); }

}  // namespace orbiq::backend
