// Arbitrary bytes as a displayed key figure: a changed value keeps the text before the number and
// the text after it byte for byte, a value without a leading number is never changed, the result
// stays within a small multiple of the input, and the same input always gives the same result.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "frontend/desktop/localengine/tour/internal.h"

using namespace tessaron;

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Where the displayed number starts and ends, scanned by hand rather than by the pattern the
// code uses; false when the text has no number in the leading position.
bool numberSpan(std::string_view t, size_t* start, size_t* end) {
  size_t p = 0;
  while (p < t.size() && !isDigit(t[p]) && t[p] != '-' && t[p] != '+') ++p;
  if (p == t.size()) return false;
  *start = p;
  if (t[p] == '-' || t[p] == '+') ++p;
  size_t digits = p;
  while (p < t.size() && (isDigit(t[p]) || t[p] == ',')) ++p;
  if (p == digits) return false;
  if (p + 1 < t.size() && t[p] == '.' && isDigit(t[p + 1])) {
    ++p;
    while (p < t.size() && isDigit(t[p])) ++p;
  }
  *end = p;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 12) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  localengine::TourKPIDelta got = localengine::simulateModestKPIDelta(in);
  localengine::TourKPIDelta again = localengine::simulateModestKPIDelta(in);
  if (got.changed != again.changed || got.value != again.value) std::abort();
  std::string_view t = core::TrimSpace(in);
  size_t start = 0, end = 0;
  if (!numberSpan(t, &start, &end)) {
    if (got.changed) std::abort();
    return 0;
  }
  if (!got.changed) return 0;
  std::string_view prefix = t.substr(0, start), suffix = t.substr(end);
  const std::string& out = got.value;
  if (out.size() < prefix.size() + suffix.size() + 1) std::abort();
  if (out.compare(0, prefix.size(), prefix) != 0) std::abort();
  if (out.compare(out.size() - suffix.size(), suffix.size(), suffix) != 0) std::abort();
  if (out.size() > 2 * t.size() + 400) std::abort();
  std::string_view number(out.data() + prefix.size(), out.size() - prefix.size() - suffix.size());
  for (char c : number) {
    if (!isDigit(c) && c != ',' && c != '.' && c != '-') std::abort();
  }
  return 0;
}
