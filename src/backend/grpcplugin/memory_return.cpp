#include "backend/grpcplugin/memory_return.h"

#include <malloc.h>

#include <atomic>

namespace orbiq::backend::grpcplugin {

void ConfigureAllocator() {
  // Fixing the threshold also stops glibc from raising it (and the trim threshold) by itself.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingBytes));
  mallopt(M_ARENA_MAX, kArenas);
}

void ReturnFreedMemory() {
  static std::atomic<bool> trimming{false};
  if (trimming.exchange(true)) return;
  malloc_trim(0);
  trimming.store(false);
}

}  // namespace orbiq::backend::grpcplugin
