// Arbitrary bytes as an XDG user-dirs file. The reader must never crash and only ever gives the
// three folders it knows, as clean absolute paths other than the home folder.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/filepath.h"
#include "frontend/desktop/localfs/internal.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& [key, value] : localfs::parseUserDirs(text, "/home/ana")) {
    if (key != "DOCUMENTS" && key != "DESKTOP" && key != "DOWNLOAD") std::abort();
    if (!core::filepath::IsAbs(value) || core::filepath::Clean(value) != value) std::abort();
    if (value == "/home/ana") std::abort();
  }
  return 0;
}
