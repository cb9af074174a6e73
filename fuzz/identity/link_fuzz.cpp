// Feeds arbitrary text to the deep-link form and the sign-in e-mail check. Neither may crash,
// an accepted link's id must be a canonical lower-case UUID, and an accepted address must be
// the trimmed input itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/crypto.h"
#include "core/utf8.h"
#include "frontend/desktop/identity/identity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (const char* host : {"dashboard-access", "task-invitation", "work-chat"}) {
    for (bool bare : {false, true}) {
      std::string id = tessaron::identity::linkID(text, host, bare);
      if (id.empty()) continue;
      auto parsed = tessaron::core::Uuid::Parse(id);
      if (!parsed.ok() || parsed->IsNil() || parsed->String() != id) std::abort();
    }
  }
  std::string hint = tessaron::identity::signInEmailHint(text);
  if (!hint.empty() && (hint != tessaron::core::TrimSpace(text) || hint.size() > 254)) std::abort();
  (void)tessaron::identity::initialsFor(text, text);
  return 0;
}
