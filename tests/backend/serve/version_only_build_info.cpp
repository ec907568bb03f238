// Build information holding only a version, for a test build of the plugin.
#include "backend/buildinfo/embedded.h"

namespace orbiq::backend::buildinfo {

const char* embeddedBuildInfo() { return R"({"version":"1.2.3"})"; }

}  // namespace orbiq::backend::buildinfo
