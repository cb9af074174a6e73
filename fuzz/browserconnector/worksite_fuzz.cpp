// Arbitrary bytes as a website's origin and as observed page text. A classified origin is the
// lower-case scheme and the host as written, with no percent sign and no empty label, matched
// without a final dot, and only an https origin (or http on 127.0.0.1) classifies; the cleaned text
// is one line of valid UTF-8 of at most the limit's code points, holds nothing the observed-secret
// pattern matches, and cleans to itself again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "frontend/desktop/browserconnector/worksites.h"
#include "frontend/desktop/synctext/synctext.h"

namespace bc = tessaron::browserconnector;
namespace core = tessaron::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  bc::WorkSite site = bc::classifyWorkSiteOrigin(in);
  if (site.ok) {
    bool https = site.Origin.starts_with("https://");
    bool loopback = site.Origin.starts_with("http://127.0.0.1");
    if ((!https && !loopback) || site.Host.empty() || site.Kind.empty() ||
        (site.Kind == "web") != site.Provider.empty() ||
        site.Origin.find('@') != std::string::npos || site.Origin.find('%') != std::string::npos ||
        site.Host.ends_with('.') || site.Host.find("..") != std::string::npos) {
      std::abort();
    }
  } else if (!site.Origin.empty() || !site.Host.empty() || !site.Kind.empty()) {
    std::abort();
  }
  for (int limit : {0, 2, 140}) {
    std::string clean = bc::sanitizeObservedText(in, limit);
    if (clean.empty()) continue;
    if (!core::ValidUTF8(clean) || clean.find('\n') != std::string::npos || clean.front() == ' ' ||
        (limit > 1 && core::RuneCount(clean) > static_cast<size_t>(limit)) ||
        re2::RE2::PartialMatch(clean, tessaron::synctext::observedSecretPattern())) {
      std::abort();
    }
    if (limit == 0 && bc::sanitizeObservedText(clean, 0) != clean) std::abort();
  }
  return 0;
}
