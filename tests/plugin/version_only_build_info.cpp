// Build information holding only a version, for a test build of the plugin.
#include "observability/buildinfo/embedded.h"

namespace orbiq::observability::buildinfo {

const char* embeddedBuildInfo() { return R"({"version":"1.2.3"})"; }

}  // namespace orbiq::observability::buildinfo
