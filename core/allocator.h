// The C library's allocator, for a process whose work runs on many short-lived threads.
#pragma once

namespace tessaron::core {

// Keeps glibc's allocator to at most `arenas` heaps, unless MALLOC_ARENA_MAX is set in the
// environment (the user's own choice stands). Call it first in the process, before threads start:
// glibc fixes its limit for good once it has made nine heaps. Does nothing with another C library
// or under a sanitizer's allocator.
void LimitAllocatorArenas(int arenas);

// Hands the free pages of every heap back to the system (glibc's malloc_trim); the heaps keep
// their size on paper and take pages again as they are used. Costs a walk over the free lists:
// call it once a burst of work is over, not after each piece.
void ReturnFreeMemory();

}  // namespace tessaron::core
