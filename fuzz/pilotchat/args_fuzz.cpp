// A model's tool arguments through the decoder: it never throws, answers an object or "invalid
// tool arguments", and every number in what it answers is text; the decoded object writes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "frontend/desktop/pilotchat/pilotchat.h"

using namespace tessaron;

namespace {

bool noNumbers(const core::Json& v) {
  if (v.is_number()) return false;
  if (v.is_structured()) {
    for (const auto& e : v) {
      if (!noNumbers(e)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  auto r = pilotchat::decodePilotToolArgsMap(raw);
  if (!r.ok()) {
    if (r.error().text() != "invalid tool arguments") std::abort();
    return 0;
  }
  if (!r->is_object() || !noNumbers(*r)) std::abort();
  if (!pilotchat::writeToolResult(*r).ok()) std::abort();
  return 0;
}
