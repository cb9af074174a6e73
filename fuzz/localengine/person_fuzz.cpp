// Arbitrary bytes as a sender, recipient or participant text: parsing never crashes, and an
// accepted person keeps its fields within their limits.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "frontend/desktop/localengine/harness/harness.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 12) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto p = localengine::parsePersonIdentity(text);
  if (!p) return 0;
  if (p->raw.size() < 2 || p->raw.size() > 96) std::abort();
  if (p->display.empty() ? (p->email.empty() || p->email.size() > 64)
                         : (p->display.size() < 2 || p->display.size() > 56)) {
    std::abort();
  }
  if (p->first.size() == 1) std::abort();
  if (!p->email.empty() && p->email != p->local + "@" + p->domain) std::abort();
  (void)localengine::isSelfIdentity("Ann Lee", "ann@corp.io", *p);
  return 0;
}
