// Arbitrary bytes as the issuer's answer: the JSON record, then its certificate line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "frontend/desktop/tunnel/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = tessaron::tunnel::parseIssueResponse(text);
  if (parsed.ok()) (void)tessaron::tunnel::parseCertificateLine(parsed->certificate);
  (void)tessaron::tunnel::parseCertificateLine(text);
  (void)tessaron::tunnel::certificateValidBefore(text);
  return 0;
}
