#include "core/allocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "testing/process/process.h"

namespace tessaron::core {
namespace {

constexpr int kThreads = 12;

// Twelve threads that each allocate while all of them are alive, then the allocator's heaps.
int heapsAfterThreadsAtOnce() {
  std::latch allocated(kThreads), release(1);
  // Kept past the threads, so that the compiler cannot drop the allocations.
  std::vector<void*> blocks(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      blocks[i] = std::malloc(256);
      allocated.count_down();
      release.wait();
    });
  }
  allocated.wait();
  const int heaps = AllocatorArenaCount();
  release.count_down();
  for (auto& t : threads) t.join();
  for (void* b : blocks) std::free(b);
  return heaps;
}

// Each runs in a child copy of this program, whose allocator has made no heap for a thread yet.
TEST(AllocatorChild, DISABLED_Limited) {
  LimitAllocatorArenas(2);
  std::printf("heaps %d\n", heapsAfterThreadsAtOnce());
}
TEST(AllocatorChild, DISABLED_Default) { std::printf("heaps %d\n", heapsAfterThreadsAtOnce()); }

int heapsInChild(const std::string& test) {
  auto child = testing::RunChild(
      "/proc/self/exe",
      {"--gtest_filter=AllocatorChild." + test, "--gtest_also_run_disabled_tests"},
      std::filesystem::temp_directory_path());
  EXPECT_EQ(child.status, 0) << child.out << child.err;
  const size_t at = child.out.find("heaps ");
  if (at == std::string::npos) {
    ADD_FAILURE() << child.out << child.err;
    return -1;
  }
  return std::atoi(child.out.c_str() + at + 6);
}

TEST(Allocator, LimitKeepsThreadsAllocatingAtOnceToThatManyHeaps) {
  if (AllocatorArenaCount() < 0) GTEST_SKIP() << "the allocator does not say how many heaps";
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) GTEST_SKIP() << "MALLOC_ARENA_MAX is set";
  // Without the limit each thread gets a heap of its own (as many as glibc allows on this
  // machine, at least eight), which the same count shows.
  EXPECT_GT(heapsInChild("DISABLED_Default"), 2);
  const int limited = heapsInChild("DISABLED_Limited");
  EXPECT_GE(limited, 1);
  EXPECT_LE(limited, 2);
}

}  // namespace
}  // namespace tessaron::core
