// Arbitrary bytes as one line of a tessaron-pilot tools script. The decoder never throws; a line
// it accepts names a tool, and its argument text is valid JSON when the line gave an object.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"
#include "core/utf8.h"
#include "tools/pilotchat/toolscript.h"

namespace core = tessaron::core;
namespace driver = tessaron::pilotchat::driver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  auto line = driver::decodeToolScriptLine(raw);
  if (!line.ok()) return 0;
  if (core::TrimSpace(line->tool).empty() || line->tool != core::TrimSpace(line->tool)) {
    std::abort();
  }
  auto whole = core::ParseJson(raw, {.max_depth = 64});
  if (!whole.ok()) std::abort();
  auto args = whole->find("args");
  if ((args == whole->end() || args->is_null() || args->is_object()) &&
      !core::ParseJson(line->args).ok()) {
    std::abort();
  }
  return 0;
}
