// Feeds arbitrary bytes to the preview file's decoding. It must never crash; what it accepts
// is a map of texts that the writer's encoding gives back unchanged, and what it refuses is
// refused with the one sentence for an unreadable file.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"
#include "frontend/desktop/localpreview/localpreview.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace lp = tessaron::localpreview;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto decoded = lp::decodePreviewFile(bytes);
  if (!decoded.ok()) {
    if (!tessaron::core::Is(decoded.error(), lp::ErrUnreadable)) std::abort();
    return 0;
  }
  tessaron::core::Json object = tessaron::core::Json::object();
  for (const auto& [key, value] : *decoded) object[key] = value;
  auto encoded = tessaron::core::WriteJson(object);
  if (!encoded.ok()) std::abort();
  auto again = lp::decodePreviewFile(*encoded);
  if (!again.ok() || *again != *decoded) std::abort();
  return 0;
}
