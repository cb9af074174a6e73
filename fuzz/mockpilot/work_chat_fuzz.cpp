// Arbitrary payloads for the work-chat catalogue's "list" and "save". Each answer is either data
// that is one JSON object or the InvalidArgument failure, never both; a saved conversation has
// an id and a version above 0.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/json.h"
#include "frontend/desktop/mockpilot/assistant.h"

namespace core = tessaron::core;
namespace mp = tessaron::mockpilot;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string payload(reinterpret_cast<const char*>(data), size);
  static auto state = mp::newLocalMockPilotState();
  for (const char* action : {"list", "save"}) {
    auto r = mp::workChatCatalog(*state, action, payload);
    if (r.data.empty() == r.code.empty()) std::abort();
    if (!r.code.empty()) {
      if (r.code != "InvalidArgument") std::abort();
      continue;
    }
    auto parsed = core::ParseJson(r.data);
    if (!parsed.ok() || !parsed->is_object()) std::abort();
    if (std::string(action) == "save") {
      const core::Json& c = (*parsed)["conversation"];
      if (!c.is_object() || c.value("conversation_id", "").empty()) std::abort();
      if (c.value("version", "0") == "0") std::abort();
    }
  }
  return 0;
}
