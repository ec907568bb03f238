// Names of code addresses of this process, for the profiling pages' symbol lookup: functions of
// the executable come from its own symbol table (most are not exported, so the dynamic linker
// does not know them), functions of shared libraries from the dynamic linker. C++ names are
// demangled. The executable's table is read once, on first use; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orbiq::backend::serve {

// The function containing `address`, or nullopt when no symbol covers it.
std::optional<std::string> SymbolName(uintptr_t address);

}  // namespace orbiq::backend::serve
