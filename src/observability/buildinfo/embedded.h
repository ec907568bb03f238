// The build-information text compiled into the program: a generated source in the build tree
// defines it (or a fixed one defining none, for builds without it).
#pragma once

namespace orbiq::observability::buildinfo {

// The embedded JSON text, or null when nothing was embedded.
const char* embeddedBuildInfo();

}  // namespace orbiq::observability::buildinfo
