// Arbitrary bytes as a workbook's file name: the title is valid UTF-8, never empty, and at most
// 54 bytes plus the ellipsis.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "frontend/desktop/localengine/localengine.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  std::string title =
      localengine::HumanizeWorkbookTitle({reinterpret_cast<const char*>(data), size});
  if (title.empty() || title.size() > 54 + 2 || !core::ValidUTF8(title)) std::abort();
  return 0;
}
