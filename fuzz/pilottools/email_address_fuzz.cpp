// Arbitrary bytes as one recipient text. The parser never throws and never gives an address that
// is not plausible, not lower case or not valid UTF-8; it reads a text one way only, and without
// an address it gives no display name either. The shortcut for plainly written headers gives
// exactly what the parser gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/utf8.h"
#include "frontend/desktop/pilottools/draft_payload.h"

namespace core = tessaron::core;
namespace pt = tessaron::pilottools;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  pt::DesktopEmailAddress a = pt::parseDesktopEmailAddress(raw);
  pt::DesktopEmailAddress again = pt::parseDesktopEmailAddress(raw);
  if (a.address != again.address || a.name != again.name) std::abort();
  pt::DesktopEmailAddress full = pt::parseDesktopEmailAddressFully(raw);
  if (full.address != a.address || full.name != a.name) std::abort();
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
