// Arbitrary bytes as tour text, the first byte choosing the limit: the result is valid UTF-8,
// at most that many characters, and holds no secret-shaped token and no raw path.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "frontend/desktop/localengine/records/internal.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  int n = data[0];
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string out = localengine::sanitizeTourText(text, n);
  if (!core::ValidUTF8(out) || core::RuneCount(out) > static_cast<size_t>(n)) std::abort();
  if (localengine::hasTourSecretToken(out) || localengine::hasRawOSPath(out)) std::abort();
  return 0;
}
