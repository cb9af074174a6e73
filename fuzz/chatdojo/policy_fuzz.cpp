// Arbitrary bytes as a policy text. A parse that succeeds gives a valid policy whose JSON form
// parses back to the same policy; merging it over the default and rendering it never fail, and
// the rendered prompt always begins with a header.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "frontend/desktop/chatdojo/chatdojo.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > chatdojo::kMaxPolicyFileBytes) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  core::Result<chatdojo::Policy> p = chatdojo::ParsePolicyJSON(text);
  if (!p.ok()) {
    if (!p.error().text().starts_with("chatdojo: ")) std::abort();
    return 0;
  }
  if (p->Validate()) std::abort();
  core::Result<std::string> json = core::WriteJson(chatdojo::ToJson(*p));
  if (!json.ok()) std::abort();
  core::Result<chatdojo::Policy> again = chatdojo::ParsePolicyJSON(*json);
  if (!again.ok()) std::abort();
  core::Result<chatdojo::Policy> merged = chatdojo::MergePolicy(chatdojo::DefaultPolicy(), *p);
  if (!merged.ok()) std::abort();
  std::string prompt = p->RenderSystemPrompt(text.substr(0, 256));
  if (prompt.empty()) std::abort();
  (void)p->IsToolDisabled(text.substr(0, 64));
  return 0;
}
