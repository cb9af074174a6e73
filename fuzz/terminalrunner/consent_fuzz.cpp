// Arbitrary bytes as a consent file. An epoch is given only for a file within the size bound
// whose epoch is canonical, and the file written for that epoch reads back as the same epoch.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frontend/desktop/terminaldevice/internal.h"

namespace td = tessaron::terminaldevice;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto epoch = td::decodeConsent(text);
  if (!epoch.ok()) return 0;
  if (size > td::kMaxConsentBytes || !td::validConsentEpoch(*epoch)) std::abort();
  std::string written = td::encodeConsent(*epoch);
  auto again = td::decodeConsent(written);
  if (written.size() != 60 || !again.ok() || *again != *epoch) std::abort();
  return 0;
}
