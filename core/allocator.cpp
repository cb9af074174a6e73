#include "core/allocator.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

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

int AllocatorArenaCount() {
#if defined(__GLIBC__)
  if (!kLibraryAllocator) return -1;
  char* text = nullptr;
  size_t size = 0;
  FILE* out = ::open_memstream(&text, &size);
  if (out == nullptr) return -1;
  const bool ok = ::malloc_info(0, out) == 0;
  std::fclose(out);
  int count = 0;
  if (ok && text != nullptr) {
    // One <heap nr="N"> element a heap, then the totals.
    constexpr std::string_view kHeap = "<heap nr=";
    std::string_view all(text, size);
    for (size_t at = all.find(kHeap); at != std::string_view::npos;
         at = all.find(kHeap, at + kHeap.size())) {
      ++count;
    }
  }
  std::free(text);
  return ok ? count : -1;
#else
  return -1;
#endif
}

}  // namespace tessaron::core
