#include "core/allocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "testing/process/process.h"

namespace tessaron::core {
namespace {

// The probe's heap count after twelve threads allocated at once, with or without the limit.
int heapsInProbe(const std::string& mode) {
  auto child =
      testing::RunChild(CORE_ALLOCATOR_PROBE, {mode}, std::filesystem::temp_directory_path());
  EXPECT_EQ(child.status, 0) << child.out << child.err;
  const size_t at = child.out.find("heaps ");
  if (at == std::string::npos) {
    ADD_FAILURE() << child.out << child.err;
    return -1;
  }
  return std::atoi(child.out.c_str() + at + 6);
}

TEST(Allocator, LimitKeepsThreadsAllocatingAtOnceToThatManyHeaps) {
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) GTEST_SKIP() << "MALLOC_ARENA_MAX is set";
  // Without the limit each thread gets a heap of its own (as many as glibc allows on this
  // machine, at least eight), which the same count shows.
  EXPECT_GT(heapsInProbe("default"), 2);
  const int limited = heapsInProbe("limited");
  EXPECT_GE(limited, 1);
  EXPECT_LE(limited, 2);
}

}  // namespace
}  // namespace tessaron::core
