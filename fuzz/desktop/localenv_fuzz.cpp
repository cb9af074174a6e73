// Feeds arbitrary bytes to the .env loader as a file. The loader must never crash, and must
// never replace a variable that was already set.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/files.h"
#include "frontend/desktop/localenv/localenv.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    std::string p =
        std::filesystem::temp_directory_path() / ("localenv_fuzz_" + std::to_string(getpid()));
    return p;
  }();
  ::setenv("FUZZ_PRESET", "kept", 1);
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (tessaron::core::WriteFileAtomic(path, bytes)) return 0;
  (void)tessaron::localenv::loadEnvFile(path);
  if (std::string(std::getenv("FUZZ_PRESET")) != "kept") std::abort();
  // Each input is judged on its own: drop what it set, so later inputs start clean.
  ::clearenv();
  std::remove(path.c_str());
  return 0;
}
