// Arbitrary bytes as the transport file: an accepted one names only the loopback broker with a
// port in range and a 64-digit token.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "frontend/desktop/browserconnector/frames.h"

namespace bc = tessaron::browserconnector;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto c = bc::parseConfiguration(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!c.ok()) return 0;
  if (c->URL.rfind("http://127.0.0.1:", 0) != 0 || c->Token.size() != 64) std::abort();
  int port = std::atoi(c->URL.c_str() + 17);
  if (port < 1 || port > 65535) std::abort();
  return 0;
}
