// The reading end of a signal handler's self-pipe: waits for the next byte a handler wrote.
#pragma once

#include <optional>

namespace orbiq::backend::grpcplugin {

// Blocks until a byte can be read from `fd` and returns it; nullopt at end of file or on an
// error other than an interruption. Safe on any thread, one reader per pipe.
std::optional<unsigned char> ReadSignalByte(int fd);

}  // namespace orbiq::backend::grpcplugin
