// Arbitrary bytes as a stored credential value. Credentials are given only when they validate,
// and their written form decodes back to the same credentials.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"
#include "frontend/desktop/terminaldevice/internal.h"

namespace td = tessaron::terminaldevice;
namespace core = tessaron::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = td::decodeCredentials(text);
  if (!decoded.ok()) return 0;
  if (!td::validCredentials(*decoded)) std::abort();
  auto written = core::WriteJson(td::ToJson(*decoded));
  if (!written.ok()) std::abort();
  auto again = td::decodeCredentials(*written);
  if (!again.ok() || !(*again == *decoded)) std::abort();
  return 0;
}
