// Arbitrary bytes as a status file and as an environment: the readers never crash, an accepted
// status has its groups sorted and unique, and every environment entry has a name without "=".
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "frontend/desktop/tools/relauncher/proc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto id = relauncher::ParseStatus(text)) {
    if (!std::is_sorted(id->groups.begin(), id->groups.end()) ||
        std::adjacent_find(id->groups.begin(), id->groups.end()) != id->groups.end()) {
      std::abort();
    }
  }
  for (const auto& [name, value] : relauncher::ParseEnviron(text)) {
    if (name.empty() || name.find('=') != std::string::npos ||
        name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
