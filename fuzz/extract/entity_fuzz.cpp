// Arbitrary text: tokens are at least 3 bytes, distinct without regard to case, and fit the
// 1,600-byte budget with one byte each for the separator.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "core/utf8.h"
#include "frontend/desktop/extract/extract.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string joined = tessaron::extract::ExtractEntityTokens(text);
  if (joined.empty()) return 0;
  size_t used = 0, start = 0;
  std::set<std::string> seen;
  while (true) {
    size_t p = joined.find(" | ", start);
    std::string t = joined.substr(start, p == std::string::npos ? std::string::npos : p - start);
    if (t.size() < 3) std::abort();
    if (!seen.insert(tessaron::core::ToLower(t)).second) std::abort();
    used += t.size() + 1;
    if (p == std::string::npos) break;
    start = p + 3;
  }
  if (used > 1600) std::abort();
  return 0;
}
