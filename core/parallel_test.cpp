/*
 * Runs ParallelRanges over a table of sizes and limits and checks the ranges it hands out.
 * Callbacks may run at the same time, so items are counted in atomics and the per-part notes sit
 * behind a mutex. The test reads both without locking once the call has returned, as every part is
 * joined by then.
 */
#include "core/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

namespace tessaron::core {
namespace {

// Every item is handed out exactly once, in at most maxParts ranges of at least minPart items
// (but for a short range), numbered from 0 without a gap.
TEST(ParallelRanges, EveryItemOnceInNumberedParts) {
  struct Case {
    size_t n, minPart, maxParts;
  };
  for (const Case& c : std::vector<Case>{{0, 1, 8},
                                         {1, 1, 8},
                                         {7, 1, 8},
                                         {7, 100, 8},
                                         {1000, 1, 3},
                                         {100000, 1024, 8},
                                         {5, 0, 0},
                                         {9, 2, 64}}) {
    std::vector<std::atomic<int>> seen(c.n);
    std::mutex mu;
    std::set<size_t> parts;
    size_t shortest = c.n;
    ParallelRanges(c.n, c.minPart, c.maxParts, [&](size_t part, size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) seen[i].fetch_add(1);
      std::lock_guard<std::mutex> lock(mu);
      EXPECT_TRUE(parts.insert(part).second) << "part " << part << " given twice";
      shortest = std::min(shortest, end - begin);
    });
    for (size_t i = 0; i < c.n; ++i) ASSERT_EQ(seen[i].load(), 1) << "item " << i << " of " << c.n;
    // With no items the callback must not run, and rbegin() of the empty set could not be read
    // below.
    if (c.n == 0) {
      EXPECT_TRUE(parts.empty());
      continue;
    }
    EXPECT_LE(parts.size(), std::max<size_t>(1, c.maxParts)) << c.n;
    EXPECT_EQ(*parts.rbegin(), parts.size() - 1) << "parts numbered with a gap";
    // A single range may be shorter than minPart, as when 7 items meet a minimum of 100.
    if (parts.size() > 1) {
      EXPECT_GE(shortest * 2, std::max<size_t>(1, c.minPart)) << c.n;
    }
  }
}

}  // namespace
}  // namespace tessaron::core
