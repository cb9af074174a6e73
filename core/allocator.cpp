#include "core/allocator.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tessaron::core {

namespace {

// A sanitizer puts its own allocator in place of the C library's, which these calls would not
// reach.
constexpr bool kLibraryAllocator =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__SANITIZE_MEMORY__)
    false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
    false;
#else
    true;
#endif
#else
    true;
#endif

}  // namespace

void LimitAllocatorArenas(int arenas) {
#if defined(__GLIBC__)
  if (!kLibraryAllocator || arenas < 1) return;
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
  (void)::mallopt(M_ARENA_MAX, arenas);
#else
  (void)arenas;
#endif
}

void ReturnFreeMemory() {
#if defined(__GLIBC__)
  if (kLibraryAllocator) (void)::malloc_trim(0);
#endif
}

}  // namespace tessaron::core
