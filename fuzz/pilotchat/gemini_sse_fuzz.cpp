// A generate-content event stream as the Gemini loop reads it: never throws; the progress text
// only grows; every call has a name and arguments, and the parts sent back write as JSON.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frontend/desktop/pilotchat/pilotchat.h"
#include "fuzz/pilotchat/sse_reader.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  pilotchat::fuzzing::ChunkedReader in(body, 1 + data[0] % 97);
  std::string last;
  auto r = pilotchat::readPilotGeminiSSE(in, [&](const std::string& text) {
    if (text.compare(0, last.size(), last) != 0) std::abort();
    last = text;
  });
  if (!r.ok()) return 0;
  if (r->text != last) std::abort();
  for (const pilotchat::PilotGeminiFnCall& c : r->calls) {
    if (c.name.empty() || c.args.empty()) std::abort();
  }
  for (const core::Json& p : r->modelParts) {
    if (!core::WriteJson(p).ok()) std::abort();
  }
  return 0;
}
