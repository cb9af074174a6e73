// Arbitrary bytes as a visited URL. A bare domain, when there is one, is lower case, has at least
// two labels, is its own registrable domain and is never denied; a text holding CR, LF or NUL
// inside its surrounding white space never has one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/utf8.h"
#include "frontend/desktop/toolradar/toolradar.h"

namespace tr = tessaron::toolradar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  auto bare = tr::ExtractBareDomain(raw);
  if (!bare) return 0;
  std::string_view trimmed = tessaron::core::TrimSpace(raw);
  if (trimmed.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) std::abort();
  if (bare->find('.') == std::string::npos || *bare != tessaron::core::ToLower(*bare)) std::abort();
  if (tr::IsHardDenied(*bare).denied) std::abort();
  auto again = tr::stripHostToETLDPlusOne(*bare);
  if (!again || *again != *bare) std::abort();
  return 0;
}
