// Visible screen text through the screen block: never beyond the cap, and exactly one opening
// and one closing fence tag, whatever the text holds.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "frontend/desktop/pilotchat/pilotchat.h"

using namespace tessaron;

namespace {

size_t count(const std::string& s, std::string_view what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // The first byte picks a small cap so the cut is reached often.
  int cap = size > 0 ? static_cast<uint8_t>(in[0]) % 64 : 0;
  std::string scrubbed = pilotchat::scrubPilotVisibleText(in, cap);
  if (cap > 1 && core::RuneCount(scrubbed) > static_cast<size_t>(cap)) std::abort();
  size_t split = in.size() / 3;
  std::string block = pilotchat::formatPilotVisibleContext(in.substr(split), in.substr(0, split));
  if (!block.empty()) {
    std::string lower = core::ToLower(block);
    if (count(lower, "<work_item_context>") != 1 || count(lower, "</work_item_context>") != 1) {
      std::abort();
    }
  }
  return 0;
}
