// Feeds arbitrary text to the mock sign-in and the name derivation. An accepted address is the
// trimmed input (or the demo address for a blank one), one that holds a "." and at most 254
// bytes, with the derived name stored beside it; a refused one leaves the state as it was. The
// name is never empty and is valid UTF-8 whenever the address is.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/utf8.h"
#include "frontend/desktop/mockpilot/mockpilot.h"

namespace mp = tessaron::mockpilot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string name = mp::deriveLocalPilotName(text);
  if (name.empty()) std::abort();
  if (tessaron::core::ValidUTF8(text) && !tessaron::core::ValidUTF8(name)) std::abort();

  static auto state = mp::newLocalMockPilotState();
  mp::Identity before = mp::identityOf(*state);
  tessaron::core::Error err = mp::signInWithEmail(*state, text);
  mp::Identity after = mp::identityOf(*state);
  if (err) {
    if (err.text() != mp::kInvalidAddress) std::abort();
    if (after.signedIn != before.signedIn || after.email != before.email ||
        after.name != before.name || after.initials != before.initials) {
      std::abort();
    }
    return 0;
  }
  std::string trimmed(tessaron::core::TrimSpace(text));
  std::string want = trimmed.empty() ? std::string(mp::kDemoAddress) : trimmed;
  if (!after.signedIn || after.email != want || want.size() > 254 ||
      want.find('.') == std::string::npos || after.name != mp::deriveLocalPilotName(want) ||
      after.initials.empty()) {
    std::abort();
  }
  return 0;
}
