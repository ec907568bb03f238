// Builds that embed no build information.
#include "backend/buildinfo/embedded.h"

namespace orbiq::backend::buildinfo {

const char* embeddedBuildInfo() { return nullptr; }

}  // namespace orbiq::backend::buildinfo
