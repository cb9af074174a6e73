// Any bytes as the gateway's reply to an onboarding question, and as the answer's text inside a
// reply that is otherwise well formed. Nothing may crash; a cleaned answer is valid UTF-8 of at
// most 2,000 characters with no raw tool-call markup, and an accepted reply's answer is its
// first choice's content cleaned, never blank.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/platform/modelcall/filter.h"
#include "core/json.h"
#include "core/utf8.h"
#include "frontend/desktop/onboarding/hosting.h"

using namespace tessaron;

namespace {

void checkClean(const std::string& answer) {
  if (!core::ValidUTF8(answer)) std::abort();
  if (core::RuneCount(answer) > onboarding::kMaxOnboardingAnswerRunes) std::abort();
  if (modelcall::HasToolMarkup(answer)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);

  std::string cleaned = onboarding::sanitizeOnboardingAnswer(raw);
  checkClean(cleaned);

  onboarding::OnboardingInferenceAnswer parsed =
      onboarding::parseOnboardingInferenceResponse(raw, "sent");
  if (parsed.ok) {
    if (parsed.answer.empty() || parsed.model.empty()) std::abort();
    checkClean(parsed.answer);
  }

  // The same bytes as the content of a proper reply.
  if (core::ValidUTF8(raw)) {
    core::Json body = {
        {"choices", core::Json::array({{{"message", {{"content", std::string(raw)}}}}})}};
    onboarding::OnboardingInferenceAnswer wrapped =
        onboarding::parseOnboardingInferenceResponse(core::WriteJsonOrNull(body), " sent ");
    if (wrapped.ok != !cleaned.empty()) std::abort();
    if (wrapped.ok && (wrapped.answer != cleaned || wrapped.model != " sent ")) std::abort();
  }
  return 0;
}
