// A whole Messages answer and a whole generate-content answer, as the Anthropic and Gemini loops
// decode them: never throws, and what a function call sends back always writes as JSON with an
// object as its arguments.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "frontend/desktop/pilotchat/pilotchat.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)pilotchat::decodeAnthropicReply(body);
  auto env = pilotchat::decodePilotGeminiEnvelope(body);
  if (!env.ok()) return 0;
  for (const pilotchat::PilotGeminiCandidate& c : env->candidates) {
    std::vector<pilotchat::PilotGeminiFnCall> calls;
    std::vector<core::Json> parts;
    for (const pilotchat::PilotGeminiPart& p : c.parts) {
      pilotchat::appendPilotGeminiFnCallPart(p, &calls, &parts);
    }
    if (calls.size() != parts.size()) std::abort();
    for (const core::Json& p : parts) {
      if (!p.at("functionCall").at("args").is_object() || !core::WriteJson(p).ok()) std::abort();
    }
  }
  return 0;
}
