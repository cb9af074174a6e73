// Arbitrary bytes as the update feed. The reader answers within its limits; a chosen item is
// newer than the running build, for this system, with an https enclosure of a positive length
// and notes within their bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/updater/appcast.h"

namespace up = tessaron::updater;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view xml(reinterpret_cast<const char*>(data), size);
  auto got = up::chooseUpdate(xml, 830);
  if (!got.ok() || !got->has_value()) return 0;
  const up::AppcastItem& it = **got;
  if (it.build <= 830 || it.length == 0 || it.url.rfind("https://", 0) != 0 ||
      it.signature.empty() || it.notes.size() > up::kMaxNotesBytes) {
    std::abort();
  }
  return 0;
}
