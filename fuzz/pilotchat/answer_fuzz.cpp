// A gateway's answer as the tool loop decodes it: never throws; a decoded choice's tool calls
// write back as JSON, and an error is one of the loop's two decoding errors.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "frontend/desktop/pilotchat/pilotchat.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto r = pilotchat::decodeChatAnswer(body);
  if (!r.ok()) {
    const std::string& t = r.error().text();
    if (t.rfind("decode signed inference response: ", 0) != 0 &&
        t != "signed inference returned empty choices") {
      std::abort();
    }
    return 0;
  }
  pilotchat::OpenAIChatMsg m{"assistant", r->content, r->toolCalls, "", ""};
  (void)core::WriteJsonOrNull(pilotchat::ToJson(m));
  return 0;
}
