// Arbitrary bytes as a browser workflow request. What decodes gives a research trigger that is
// one JSON object with sorted keys, or a refusal; and the research key is a canonical version 5
// UUID that the same request derives again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/crypto.h"
#include "core/json.h"
#include "frontend/desktop/browserconnector/workflows.h"

namespace bc = tessaron::browserconnector;
namespace core = tessaron::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto value = core::ParseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value.ok()) return 0;
  bc::BrowserWorkflowRequest request;
  if (bc::FromJson(*value, &request)) return 0;
  bc::ChatScheduleFunc chat = [](core::Time,
                                 const bc::BrowserWorkflowRequest& r) -> core::Result<core::Json> {
    if (r.Raw.contains("triggers")) {
      core::Json def = core::Json::object();
      def["triggers"] = r.Raw["triggers"];
      return def;
    }
    return core::Error::New("Choose a date.");
  };
  auto trigger = bc::researchTrigger(core::Time{}, request, chat);
  if (!trigger.ok()) return 0;
  if (!trigger->is_object()) std::abort();
  std::string previous;
  for (auto it = trigger->begin(); it != trigger->end(); ++it) {
    if (!previous.empty() && it.key() < previous) std::abort();
    previous = it.key();
  }
  core::Uuid base = *core::Uuid::Parse("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
  std::string key = bc::researchRequestID(*trigger, request.Notification, base, request);
  auto parsed = core::Uuid::Parse(key);
  if (!parsed.ok() || parsed->Version() != 5 || parsed->String() != key ||
      bc::researchRequestID(*trigger, request.Notification, base, request) != key) {
    std::abort();
  }
  return 0;
}
