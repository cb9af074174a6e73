// Any bytes as Microsoft Graph's sent-mail answer. Nothing may crash; the signals made stay
// within the pull's limits and are valid UTF-8, and a body never passes 4,096 bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/clock.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/onboarding/pull_graph.h"

using namespace tessaron;

namespace {

void check(std::string_view text, size_t limit) {
  if (!core::ValidUTF8(text) || core::RuneCount(text) > limit) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  const core::Time fallback = core::FromUnixSeconds(1'800'000'000);
  auto answer = onboarding::decodeM365MessagesResponse(body);
  if (!answer.ok()) {
    // The raw bytes as a body of either kind, and as a sent time.
    if (onboarding::extractM365PlainTextBody("text/html", body).size() > 4096) std::abort();
    (void)onboarding::parseM365SentTime(body, fallback);
    return 0;
  }
  auto signals = onboarding::m365SentEmailSignals(*answer, fallback);
  if (signals.size() > 40) std::abort();
  for (const auto& e : signals) {
    check(e.Subject, 220);  // the subject, or the summary when it is blank
    check(e.Sender, 90);
    check(e.Snippet, 220);
    if (e.Recipients.size() > 5) std::abort();
    for (const auto& r : e.Recipients) check(r, 90);
    if (e.SentBody.empty() || e.SentBody.size() > 4096 || !core::ValidUTF8(e.SentBody)) {
      std::abort();
    }
    if (!e.IsSent || e.IsUnreplied) std::abort();
  }
  return 0;
}
