// Arbitrary bytes as a number text and a scale text (split at the first NUL): a key is given only
// for a finite value, and it is that value written with two decimals.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frontend/desktop/localengine/tour/provenance.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nul = in.find('\0');
  std::string_view number = in.substr(0, nul);
  std::string_view scale = nul == std::string_view::npos ? std::string_view() : in.substr(nul + 1);
  auto got = localengine::parseMagnitudeKey(number, scale);
  if (!got) return 0;
  if (!std::isfinite(got->value)) std::abort();
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.2f", got->value);
  if (std::abs(got->value) < 1e300 && got->key != buf) std::abort();
  return 0;
}
