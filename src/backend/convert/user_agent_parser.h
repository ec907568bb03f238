// Parsing of the host's user-agent text into a UserAgent record. Pure function, thread-safe.
#pragma once

#include <string_view>

#include "backend/user_agent.h"
#include "core/result.h"

namespace orbiq::backend::convert {

// "Orbiq/<major>.<minor>.<patch>[-<tag>] (<os>; <arch>)" as the whole text, where tag, os and
// arch are ASCII letters and digits. Anything else fails with "invalid user agent format".
core::Result<UserAgent> ParseUserAgent(std::string_view text);

}  // namespace orbiq::backend::convert
