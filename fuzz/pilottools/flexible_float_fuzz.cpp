// Arbitrary bytes as the raw JSON text of a lenient value of the dashboard tool. Neither reader
// throws or reads a text two ways; a figure is always finite and a value that is no figure is
// zero; a JSON number gives the text it was written as.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"
#include "core/utf8.h"
#include "frontend/desktop/pilottools/dashboards.h"

namespace core = tessaron::core;
namespace pt = tessaron::pilottools;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  pt::FlexibleFloat f = pt::flexibleFloat(raw);
  pt::FlexibleFloat again = pt::flexibleFloat(raw);
  if (f.valid != again.valid || (f.valid && f.val != again.val)) std::abort();
  if (f.valid ? !std::isfinite(f.val) : f.val != 0) std::abort();

  auto text = pt::flexibleString(raw);
  auto textAgain = pt::flexibleString(raw);
  if (text.ok() != textAgain.ok() || (text.ok() && *text != *textAgain)) std::abort();
  auto parsed = core::ParseJson(raw);
  if (parsed.ok() && parsed->is_number()) {
    if (!text.ok() || *text != core::TrimSpace(raw)) std::abort();
    // A JSON number is a figure unless it is too large for a 64-bit float.
    if (!f.valid && std::isfinite(parsed->get<double>())) std::abort();
  }
  if (parsed.ok() && parsed->is_string() && (!text.ok() || *text != parsed->get<std::string>())) {
    std::abort();
  }
  return 0;
}
