// Arbitrary text through the value rules: number recognition, the date and period tests and
// slugs, and the formatting of whatever number comes out.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "frontend/desktop/localwatch/internal.h"

namespace localwatch = tessaron::localwatch;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool date = localwatch::looksLikeDateText(text);
  bool period = localwatch::looksLikePeriodLabel(text);
  if (date && !period) std::abort();
  auto n = localwatch::parseFormattedNumber(text);
  if (n) {
    if (!std::isfinite(n->value)) std::abort();
    if (n->kind != localwatch::cellFormatCurrency && !n->currencySym.empty()) std::abort();
    localwatch::formatKPIValue(n->kind, n->currencySym, n->value);
    localwatch::formatTableCellNumber(n->kind, n->currencySym, n->value);
    localwatch::computeFormattedDelta(n->kind, n->value, n->value * 2);
    localwatch::formatWithCommas(2, n->value);
  }
  if (localwatch::slugify(text).empty()) std::abort();
  return 0;
}
