// Any bytes as a Gmail message answer, read as the pull reads it: the record, the signal in both
// forms, the MIME walk and the HTML strip. A kept body is valid UTF-8 of at most 4,096 bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/onboarding/pull_gmail.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const core::Time fallback = core::FromUnixSeconds(1'800'000'000);
  if (auto m = onboarding::decodeGmailMessageResponse(text)) {
    for (bool full : {false, true}) {
      auto s = onboarding::parseGmailEmailSignal(fallback, full, *m);
      if (s && (s->Provider != "gmail" || s->Recipients.size() > 5)) std::abort();
      if (s && s->IsSent && s->IsUnreplied) std::abort();
    }
    std::string body = onboarding::extractGmailPlainTextBody(m->Payload);
    if (body.size() > onboarding::kGmailBodyLimit || !core::ValidUTF8(body)) std::abort();
  }
  std::string plain = onboarding::stripGmailHTMLToPlainText(text);
  if (core::TrimSpace(text).empty() && !plain.empty()) std::abort();
  return 0;
}
