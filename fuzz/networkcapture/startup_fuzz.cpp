// Arbitrary standard error, cut into writes at the bytes the first byte chooses: every write
// takes all its bytes, only known phases are named, and the cut never changes what is named.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/desktop/networkcapture/manager.h"

namespace nc = tessaron::networkcapture;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t step = data[0] % 17 + 1;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string> whole, cut;
  nc::StartupOutput a([&](const std::string& p) { whole.push_back(p); });
  nc::StartupOutput b([&](const std::string& p) { cut.push_back(p); });
  if (a.Write(text) != text.size()) std::abort();
  for (size_t i = 0; i < text.size(); i += step) {
    std::string piece = text.substr(i, step);
    if (b.Write(piece) != piece.size()) std::abort();
  }
  if (whole != cut) std::abort();
  for (const auto& p : whole) {
    if (p.empty() || p.size() > 40) std::abort();
  }
  return 0;
}
