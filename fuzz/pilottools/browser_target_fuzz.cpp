// Arbitrary origin and address pairs (split at the first line break) through the browser tools'
// target rules. Whatever passes is HTTPS on exactly the host the origin names (the address's
// when the origin is blank), with no user information and no fragment, and reads back the same;
// the sensitive-site block takes any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/pilottools/browser_targets.h"
#include "frontend/desktop/pilottools/browser_tools.h"

namespace core = tessaron::core;
namespace pt = tessaron::pilottools;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  std::string_view origin = in.substr(0, nl);
  std::string_view url = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
  (void)pt::isBlockedSensitiveBrowserURL(origin, url);
  auto target = pt::resolveBrowserTarget(origin, url);
  if (!target.ok()) return 0;

  std::string_view named =
      core::TrimSpace(origin).empty() ? core::TrimSpace(url) : core::TrimSpace(origin);
  std::optional<pt::ParsedURL> given = pt::parseURL(named);
  std::optional<pt::ParsedURL> canonical = pt::parseURL(target->origin);
  std::optional<pt::ParsedURL> page = pt::parseURL(target->url);
  if (!given || !canonical || !page) std::abort();
  if (!core::HasPrefix(target->origin, "https://") || canonical->scheme != "https" ||
      page->scheme != "https") {
    std::abort();
  }
  if (given->host.empty() || canonical->authority() != given->authority() ||
      !core::EqualFold(page->authority(), given->authority())) {
    std::abort();
  }
  if (canonical->hasUserInfo || page->hasUserInfo || target->url.find('#') != std::string::npos) {
    std::abort();
  }
  if (page->withoutFragment != target->url) std::abort();
  (void)pt::isBlockedSensitiveBrowserURL(target->origin, target->url);
  return 0;
}
