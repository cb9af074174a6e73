// Arbitrary bytes as the gateway's answer to a draft call, and as the model's content inside an
// answer that is otherwise well formed. Reading never throws; an answer that is taken is never
// empty and is its first choice's content without its fence; fence stripping gives a trimmed
// part of its input, and leaves a text with no opening fence merely trimmed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/pilottools/draft_caller.h"

namespace core = tessaron::core;
namespace pt = tessaron::pilottools;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);

  std::string stripped = pt::stripJSONCodeFence(raw);
  if (core::TrimSpace(stripped) != stripped) std::abort();
  if (raw.find(stripped) == std::string_view::npos) std::abort();
  if (!core::HasPrefix(core::TrimSpace(raw), "```") && stripped != core::TrimSpace(raw)) {
    std::abort();
  }

  auto answer = pt::decodeSignedDraftAnswer(raw);
  if (answer.ok()) {
    if (answer->RawJSON.empty()) std::abort();
    auto root = core::ParseJson(raw, {.refuse_duplicate_keys = false, .max_depth = 64});
    if (!root.ok()) std::abort();
    const core::Json& message = (*root)["choices"][0]["message"];
    if (pt::stripJSONCodeFence(message.value("content", "")) != answer->RawJSON) std::abort();
  }

  // The same bytes as the content of a proper answer.
  if (core::ValidUTF8(raw)) {
    core::Json body = {
        {"choices", core::Json::array({{{"message", {{"content", std::string(raw)}}}}})},
        {"usage", {{"prompt_tokens", 7}, {"completion_tokens", 3}}}};
    auto wrapped = pt::decodeSignedDraftAnswer(core::WriteJsonOrNull(body));
    if (stripped.empty()) {
      if (wrapped.ok()) std::abort();
    } else if (!wrapped.ok() || wrapped->RawJSON != stripped || wrapped->InputTokens != 7 ||
               wrapped->OutputTokens != 3) {
      std::abort();
    }
  }
  return 0;
}
