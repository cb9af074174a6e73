// Arbitrary bytes as a signal's text, the first byte choosing the window size. Every window is
// valid UTF-8, not blank, trimmed and at most the size in characters, so none splits a
// character or exceeds it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/utf8.h"
#include "frontend/desktop/searchtools/searchtools.h"

namespace core = tessaron::core;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int n = data[0] % 64;  // 0 stands for the default width
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t width = n == 0 ? 1400 : static_cast<size_t>(n);
  for (const auto& w : tessaron::searchtools::splitSearchTextWindows(text, n)) {
    Check(!w.empty() && core::ValidUTF8(w));
    Check(core::TrimSpace(w) == w);
    Check(core::RuneCount(w) <= width);
  }
  return 0;
}
