// Test helper: twelve threads that each allocate while all of them are alive, then the number of
// heaps glibc's allocator has, printed as "heaps N" (with "limited": after
// core::LimitAllocatorArenas(2)). Built without the sanitizers, whose allocator replaces glibc's,
// so that the sanitizer build tests the allocator the program really has.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <string_view>
#include <thread>
#include <vector>

#include "core/allocator.h"

namespace {

constexpr int kThreads = 12;

// glibc's own account names one <heap nr="N"> element a heap, then the totals.
int heapCount() {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = ::open_memstream(&text, &size);
  if (out == nullptr) return -1;
  const bool ok = ::malloc_info(0, out) == 0;
  std::fclose(out);
  int count = 0;
  constexpr std::string_view kHeap = "<heap nr=";
  if (ok && text != nullptr) {
    std::string_view all(text, size);
    for (size_t at = all.find(kHeap); at != std::string_view::npos;
         at = all.find(kHeap, at + kHeap.size())) {
      ++count;
    }
  }
  std::free(text);
  return ok ? count : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "limited") == 0) tessaron::core::LimitAllocatorArenas(2);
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
  const int heaps = heapCount();
  release.count_down();
  for (auto& t : threads) t.join();
  for (void* b : blocks) std::free(b);
  std::printf("heaps %d\n", heaps);
  return heaps > 0 ? 0 : 1;
}
