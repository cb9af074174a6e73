// Test helper: rewrites a file atomically, over and over, until killed. The atomic-write test
// kills it with SIGKILL at an arbitrary moment and checks the file is whole.
#include <cstdlib>
#include <string>

#include "core/files.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string path = argv[1];
  const size_t size = std::strtoul(argv[2], nullptr, 10);
  for (unsigned long round = 0;; ++round) {
    // Every version is one repeated byte, so a torn file shows as mixed bytes or a short one.
    std::string data(size, static_cast<char>('a' + round % 26));
    if (tessaron::core::WriteFileAtomic(path, data)) return 1;
  }
}
