// Arbitrary bytes as a policy file's content. Decoding must never crash; whatever decodes must
// encode and decode again to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"
#include "frontend/desktop/localfs/internal.h"
#include "frontend/desktop/localfs/localfs.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = localfs::decodePrefs(text);
  if (!first.ok()) return 0;
  if (first->Version == 0) std::abort();
  auto encoded = core::WriteJson(localfs::ToJson(*first), {.escape_html = true, .indent = 2});
  if (!encoded.ok()) std::abort();
  auto second = localfs::decodePrefs(*encoded);
  if (!second.ok()) std::abort();
  // Invalid UTF-8 is written as U+FFFD, so compare the second round trip with the first.
  auto again = core::WriteJson(localfs::ToJson(*second), {.escape_html = true, .indent = 2});
  if (!again.ok() || *again != *encoded) std::abort();
  if (second->Version != first->Version || second->Roots.size() != first->Roots.size() ||
      second->PausedPaths.size() != first->PausedPaths.size() ||
      second->ExcludedPaths.size() != first->ExcludedPaths.size())
    std::abort();
  return 0;
}
