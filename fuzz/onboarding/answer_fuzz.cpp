// Any bytes as the extension's answer to an observe command. Nothing may crash; a readable
// answer holds at most the 40 rows asked for, and its title cleans to valid UTF-8 within 140
// code points, as the observation keeps it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/utf8.h"
#include "frontend/desktop/onboarding/extract.h"
#include "frontend/desktop/synctext/synctext.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto got = onboarding::decodeObserveResponse(body);
  if (!got.ok()) return 0;
  if (got->rows.size() > 40) std::abort();
  std::string title = synctext::scrubSyncText(got->title, 140);
  if (!core::ValidUTF8(title) || core::RuneCount(title) > 140) std::abort();
  return 0;
}
