// Builds that embed no build information.
#include "observability/buildinfo/embedded.h"

namespace orbiq::observability::buildinfo {

const char* embeddedBuildInfo() { return nullptr; }

}  // namespace orbiq::observability::buildinfo
