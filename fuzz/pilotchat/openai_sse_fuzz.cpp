// A chat-completions event stream as the OpenAI-compatible loop reads it: never throws; the
// progress text only grows; every call put out has a name, an id, a type and arguments.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "frontend/desktop/pilotchat/pilotchat.h"
#include "fuzz/pilotchat/sse_reader.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  pilotchat::fuzzing::ChunkedReader in(body, 1 + data[0] % 97);
  std::string last;
  auto r = pilotchat::readPilotOpenAISSE(in, [&](const std::string& text) {
    if (text.compare(0, last.size(), last) != 0) std::abort();
    last = text;
  });
  if (!r.ok()) return 0;
  if (r->text != last) std::abort();
  for (const pilotchat::OpenAIToolCall& c : r->toolCalls) {
    if (c.name.empty() || c.id.empty() || c.type.empty() || core::TrimSpace(c.arguments).empty()) {
      std::abort();
    }
  }
  return 0;
}
