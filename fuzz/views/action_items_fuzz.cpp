// The action-item count of a meeting's notes, from arbitrary text: never more than the lines,
// and a line's count does not depend on its neighbours.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/strings.h"
#include "frontend/desktop/views/memory.h"

namespace core = tessaron::core;
namespace views = tessaron::views;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  int64_t count = views::countActionItems(in);
  auto lines = core::Split(in, '\n');
  if (count < 0 || count > static_cast<int64_t>(lines.size())) std::abort();
  int64_t sum = 0;
  for (std::string_view line : lines) sum += views::countActionItems(line);
  if (sum != count) std::abort();
  return 0;
}
