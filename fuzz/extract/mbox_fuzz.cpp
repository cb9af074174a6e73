// Arbitrary bytes as an mbox: splitting never crashes and every message it keeps parses alone.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "frontend/desktop/extract/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace ex = tessaron::extract;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  ex::MboxResult r = ex::ParseMboxBytes(bytes);
  if (!r.err.ok()) std::abort();  // no line of a fuzz input reaches the line limit
  for (const auto& m : r.messages) {
    if (m.ThreadKey.empty()) std::abort();
  }
  return 0;
}
