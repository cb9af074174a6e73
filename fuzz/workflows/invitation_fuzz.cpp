// Feeds arbitrary text to the task-invitation link reader. It may not crash; an accepted link's
// id must be a canonical lower-case non-nil UUID.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/crypto.h"
#include "frontend/desktop/workflows/invitations.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string id = tessaron::workflows::taskInvitationID(text);
  if (id.empty()) return 0;
  auto parsed = tessaron::core::Uuid::Parse(id);
  if (!parsed.ok() || parsed->IsNil() || parsed->String() != id) std::abort();
  return 0;
}
