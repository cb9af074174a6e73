// Feeds arbitrary bytes as a view block and as a binding. A block that decodes must encode to a
// value that decodes again to the same block, and its overflow report must stay within the five
// limits; a binding's slot map always encodes as an object.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backend/services/dashboards/definition/view_block.h"

namespace definition = tessaron::dashboards::definition;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto block = definition::DecodeViewBlock(text);
  if (block.ok()) {
    tessaron::core::Json encoded = definition::ToJson(*block);
    definition::ViewBlock again;
    if (definition::FromJson(encoded, &again) || definition::ToJson(again) != encoded) std::abort();
    if (definition::Overflows(*block).size() > 5) std::abort();
  }
  auto binding = definition::DecodeViewBinding(text);
  if (binding.ok()) {
    tessaron::core::Json encoded = definition::ToJson(*binding);
    if (encoded.contains("fields") && !encoded["fields"].is_object()) std::abort();
    definition::ViewBinding again;
    if (definition::FromJson(encoded, &again) || again.fields != binding->fields) std::abort();
  }
  return 0;
}
