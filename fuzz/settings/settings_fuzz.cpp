// The settings file's reader on arbitrary bytes: it never crashes, and whatever it accepts is
// written back as a text it reads again to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/settings/settings.h"

namespace settings = tessaron::settings;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto values = settings::ParseValues(text);
  if (!values.ok()) return 0;
  auto back = settings::ParseValues(settings::FormatValues(*values));
  if (!back.ok() || *back != *values) std::abort();
  return 0;
}
