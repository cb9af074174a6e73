/*
 * Splits the indexes below n into contiguous ranges, runs the last on the calling thread and
 * returns once the others are joined.
 */
#include "core/parallel.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace tessaron::core {

void ParallelRanges(size_t n, size_t minPart, size_t maxParts,
                    const std::function<void(size_t, size_t, size_t)>& fn) {
  const size_t parts = std::min<size_t>(std::max<size_t>(1, maxParts),
                                        std::max<size_t>(1, n / std::max<size_t>(1, minPart)));
  if (parts <= 1) {
    if (n > 0) fn(0, 0, n);
    return;
  }
  // Rounded up: n 10, minPart 3 and maxParts 8 give 3 parts of step 4: 0–4, 4–8, and 8–10 for the
  // caller.
  const size_t step = (n + parts - 1) / parts;
  std::vector<std::thread> threads;
  size_t begin = 0, part = 0;
  for (; begin + step < n; begin += step, ++part) {
    try {
      threads.emplace_back(fn, part, begin, begin + step);
    } catch (const std::system_error&) {
      break;  // no more threads: the caller does the rest
    }
  }
  fn(part, begin, n);
  for (auto& t : threads) t.join();
}

// hardware_concurrency may return 0 when the count is unknown.
size_t ProcessorCount() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace tessaron::core
