// How the process gives memory back to the system. glibc's allocator keeps what is freed in
// its arenas (one per thread, up to eight per core), and after the first large block it frees it
// serves blocks of up to 32 MiB from them too: a large answer, or a storm of calls on many
// threads, would leave the process hundreds of MiB larger for good, and each repeat would land
// on other holes and grow the peak. So the allocator is set up once with a fixed threshold above
// which blocks are mapped and unmapped on their own and with at most kArenas arenas (each keeps
// some pages however much is trimmed), and freed memory is trimmed after a large answer and
// after a burst of calls. Thread-safe.
#pragma once

#include <cstddef>

namespace orbiq::backend::grpcplugin {

// Blocks at least this large are mapped on their own and go back to the system when freed.
inline constexpr size_t kOwnMappingBytes = 4 << 20;
// What a two-core machine gets by default; larger ones share them between threads.
inline constexpr int kArenas = 16;
// An answer at least this large is followed by a trim.
inline constexpr size_t kLargeAnswerBytes = 8 << 20;

// Sets the allocator's thresholds; call at start-up, before the threads of serving start.
void ConfigureAllocator();
// Gives the free pages of every arena back to the system; one trim at a time (a call while one
// runs returns at once). Takes a few milliseconds on a large heap: call off the hot path.
void ReturnFreedMemory();

}  // namespace orbiq::backend::grpcplugin
