// Arbitrary bytes as a stored comms document: the parse must never crash, every failure wraps
// the package sentinel, and a document that parses is already normalised: written back and
// parsed again it gives the same document.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "backend/services/notifications/comms_config.h"
#include "backend/services/notifications/user_config.h"
#include "core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace nt = tessaron::notifications;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto doc = nt::ParseCommsConfig(text);
  if (!doc.ok()) {
    if (!tessaron::core::Is(doc.error(), nt::ErrInvalidUserConfig)) std::abort();
    return 0;
  }
  auto again =
      nt::ParseCommsConfig(tessaron::core::WriteJsonOrNull(tessaron::emaildraft::ToJson(*doc)));
  if (!again.ok() || !(*again == *doc)) std::abort();
  return 0;
}
