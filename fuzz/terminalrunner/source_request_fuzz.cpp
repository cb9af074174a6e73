// Arbitrary bytes as the page's TerminalSource request. A request is read only from an object
// whose members have their types; what it read is what the object held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"
#include "frontend/desktop/terminalrunner/runner.h"

namespace tr = tessaron::terminalrunner;
namespace core = tessaron::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = core::ParseJson(text);
  if (!value.ok()) return 0;
  tr::TerminalSourceRequest request;
  if (tr::FromJson(*value, &request)) return 0;
  if (!value->is_object()) std::abort();
  auto action = value->find("action");
  if (action != value->end() && action->is_string() && *action != request.Action) std::abort();
  return 0;
}
