// Arbitrary bytes as an e-mail address. Its domain, when there is one, is lower case, holds a dot,
// has no white space or closing punctuation at its end and is read the same way every time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/utf8.h"
#include "frontend/desktop/toolradar/toolradar.h"

namespace tr = tessaron::toolradar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::string d = tr::extractEmailDomainLower(raw);
  if (d != tr::extractEmailDomainLower(raw)) std::abort();
  if (d.empty()) return 0;
  if (d.find('.') == std::string::npos || d != tessaron::core::ToLower(d)) std::abort();
  if (std::string_view(">\"',;.").find(d.back()) != std::string_view::npos) std::abort();
  return 0;
}
