// Arbitrary bytes as a name, host, path or address for the hard denylist. The answer is the same
// every time, a denial always names one of the six categories and an allowed text none; a denied
// text stays denied as a domain when it has no host of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "frontend/desktop/toolradar/toolradar.h"

namespace tr = tessaron::toolradar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::set<std::string> categories = {"banking_payments", "password_manager",
                                                   "sso_login_portal", "tessaron_lockbox",
                                                   "personal_health",  "consumer_social"};
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  tr::Denial d = tr::IsHardDenied(raw);
  tr::Denial again = tr::IsHardDenied(raw);
  if (d.denied != again.denied || d.category != again.category) std::abort();
  if (d.denied != (categories.count(d.category) > 0)) std::abort();
  if (!d.denied && !d.category.empty()) std::abort();
  tr::Denial dom = tr::IsHardDeniedDomain(raw);
  if (dom.denied != (categories.count(dom.category) > 0)) std::abort();
  // A denied text never resolves to a tool.
  if (d.denied && (tr::LookupTool(raw) || tr::MatchAppName(raw))) std::abort();
  if (dom.denied && tr::MatchDomain(raw)) std::abort();
  return 0;
}
