// Arbitrary bytes as the stored device credential: an accepted one is version 1 with a
// canonical device id and 64 lower-case hex digits of authorisation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/crypto.h"
#include "frontend/desktop/browserconnector/callcontext.h"

namespace bc = tessaron::browserconnector;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto c = bc::parseDeviceCredential(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!c.ok()) return 0;
  if (c->Version != 1 || c->Authorization.size() != 64 ||
      !tessaron::core::Uuid::Parse(c->DeviceID).ok()) {
    std::abort();
  }
  for (char ch : c->Authorization) {
    if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'))) std::abort();
  }
  return 0;
}
