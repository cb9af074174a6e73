// Work over a range of items cut into parts that run at the same time, for the large in-memory
// passes (a scan's files, an analysis's events) that are pure computation and cannot be
// cancelled half-way: every part is joined before the call returns.
#pragma once

#include <cstddef>
#include <functional>

namespace tessaron::core {

// Runs fn(part, begin, end) over [0, n) cut into at most maxParts ranges of at least minPart
// items, numbered from 0, each on a thread of its own but the last, which the caller runs; all
// are joined before it returns. Where the system refuses a thread, the caller does the rest.
void ParallelRanges(size_t n, size_t minPart, size_t maxParts,
                    const std::function<void(size_t part, size_t begin, size_t end)>& fn);

// The processors this process may run on, at least 1.
size_t ProcessorCount();

}  // namespace tessaron::core
