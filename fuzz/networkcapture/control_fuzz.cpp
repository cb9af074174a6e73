// Arbitrary bytes as the stored native session: a decoded record encodes and decodes again to
// the same JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "frontend/desktop/networkcapture/native.h"

namespace nc = tessaron::networkcapture;
namespace core = tessaron::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = nc::decodeControl(text);
  if (!record.ok()) {
    if (!core::Is(record.error(), nc::ErrNativeCheck)) std::abort();
    return 0;
  }
  if (size > 4096) std::abort();
  auto json = core::WriteJson(nc::NativeSessionRecordJson(record.value())).value();
  auto again = nc::decodeControl(json);
  if (json.size() <= 4096 &&
      (!again.ok() ||
       core::WriteJson(nc::NativeSessionRecordJson(again.value())).value() != json)) {
    std::abort();
  }
  return 0;
}
