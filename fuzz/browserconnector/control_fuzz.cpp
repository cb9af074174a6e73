// Arbitrary bytes as the body of a "control" request. What is accepted names a canonical
// instance and Chrome or Edge, and nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"
#include "frontend/desktop/browserconnector/broker.h"

namespace bc = tessaron::browserconnector;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto body =
      tessaron::core::ParseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!body.ok()) return 0;
  auto c = bc::decodeControl(*body);
  if (!c.ok()) return 0;
  if (!bc::validUUID(c->Instance) || (c->BrowserName != "Chrome" && c->BrowserName != "Edge") ||
      body->size() > 2) {
    std::abort();
  }
  return 0;
}
