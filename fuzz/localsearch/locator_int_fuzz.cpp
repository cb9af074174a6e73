// Arbitrary JSON values as locator entries: locatorInt never fails and gives integers their
// value, floats their truncation (at the 64-bit limits beyond them) and decimal texts their
// number; labels and suffixes made from such locators are valid UTF-8.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "core/json.h"
#include "core/utf8.h"
#include "frontend/desktop/localsearch/query_internal.h"

namespace {

namespace ls = tessaron::localsearch;
using tessaron::core::Json;

// The oracle that locatorInt is compared with: the JSON type chooses the rule, and null, booleans,
// arrays and objects fall through to 0. nlohmann's is_number_integer also holds for unsigned
// values, so those are excluded here and get their own clamp below.
int64_t expected(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    // Without the clamp, 9223372036854775808 would turn negative in the cast.
    return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(u);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isnan(d)) return 0;
    // The limits come before the cast because converting an out-of-range double is undefined. 2^63
    // is already one too large, hence >=, while -2^63 still fits, hence the strict <.
    if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(std::trunc(d));
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    // Only one optional sign and then digits count: "-12" gives -12, but "+", "1.5" and " 7" give
    // 0. strtoll alone would skip the space and read "7x" as 7.
    size_t i = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (i == s.size()) return 0;
    for (size_t k = i; k < s.size(); ++k) {
      if (s[k] < '0' || s[k] > '9') return 0;
    }
    errno = 0;
    long long r = std::strtoll(s.c_str(), nullptr, 10);  // saturates on overflow
    return r;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto parsed = tessaron::core::ParseJson(text);
  if (!parsed.ok()) return 0;
  const Json& value = *parsed;
  Json locator = Json::object({{"page", value}, {"line_start", value}, {"sheet", value}});
  if (ls::locatorInt(locator, "page") != expected(value)) std::abort();
  (void)ls::locatorInt(value, "page");
  // The raw value serves as a locator too, so the label code also meets locators that are not
  // objects.
  for (const Json& loc : {locator, value}) {
    if (!tessaron::core::ValidUTF8(ls::formatLocatorSuffix(loc))) std::abort();
    for (const char* kind : {"pdf", "email", "transcript", "spreadsheet", "attachment", "x"}) {
      ls::DocumentRecord doc;
      doc.DocKind = kind;
      doc.Title = text;
      if (!tessaron::core::ValidUTF8(ls::formatReceiptLabel(text, loc, doc))) std::abort();
    }
  }
  return 0;
}
