// Feeds arbitrary bytes to the .env loader as a file. The loader must never crash, never
// replace a variable that was already set, and set only variables with valid names.
//
// The file lives in memory (a memfd, opened again through /proc), so an input costs no disk
// write, let alone a sync.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "frontend/desktop/localenv.h"

extern char** environ;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = [] {
    int f = ::memfd_create("localenv_fuzz", MFD_CLOEXEC);
    if (f < 0 || ::fchmod(f, 0600) != 0) std::abort();  // owner-only, or the loader skips it
    return f;
  }();
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (::ftruncate(fd, 0) != 0) std::abort();
  for (size_t done = 0; done < size;) {
    ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  ::clearenv();
  ::setenv("FUZZ_PRESET", "kept", 1);
  (void)tessaron::desktop::loadEnvFile(path);
  const char* preset = std::getenv("FUZZ_PRESET");
  if (preset == nullptr || std::string_view(preset) != "kept") std::abort();
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    if (!tessaron::desktop::validEnvKey(name)) std::abort();
  }
  return 0;
}
