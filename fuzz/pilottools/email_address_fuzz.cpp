// Arbitrary bytes as one recipient text. The parser never throws and never gives an address that
// is not plausible, not lower case or not valid UTF-8; it reads a text one way only, and without
// an address it gives no display name either. A bare address of the plainest characters, which
// skips GMime, reads as GMime reads the same address in angle brackets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "frontend/desktop/pilottools/draft_payload.h"

namespace core = tessaron::core;
namespace pt = tessaron::pilottools;

namespace {

bool plainAtoms(std::string_view part, bool domain) {
  if (part.empty() || part.front() == '.' || part.back() == '.') return false;
  for (size_t i = 0; i < part.size(); ++i) {
    char c = part[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || (!domain && (c == '_' || c == '+'));
    if (!ok || (c == '.' && i > 0 && part[i - 1] == '.')) return false;
  }
  return true;
}

bool plainAddress(std::string_view t) {
  size_t at = t.find('@');
  if (at == std::string_view::npos) return false;
  std::string_view domain = t.substr(at + 1);
  return core::ToLower(domain).find("xn--") == std::string::npos &&
         plainAtoms(t.substr(0, at), false) && plainAtoms(domain, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  pt::DesktopEmailAddress a = pt::parseDesktopEmailAddress(raw);
  pt::DesktopEmailAddress again = pt::parseDesktopEmailAddress(raw);
  if (a.address != again.address || a.name != again.name) std::abort();
  std::string_view trimmed = core::TrimSpace(raw);
  if (plainAddress(trimmed)) {
    pt::DesktopEmailAddress angled = pt::parseDesktopEmailAddress("<" + std::string(trimmed) + ">");
    if (angled.address != a.address || !a.name.empty()) std::abort();
  }
  if (a.address.empty()) {
    if (!a.name.empty()) std::abort();
    return 0;
  }
  if (!pt::isPlausibleDesktopEmail(a.address)) std::abort();
  if (!core::ValidUTF8(a.address) || !core::ValidUTF8(a.name)) std::abort();
  if (a.address != core::ToLower(a.address)) std::abort();
  if (pt::desktopEmailDomain(a.address).empty()) std::abort();
  return 0;
}
