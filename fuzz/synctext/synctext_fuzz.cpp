// Arbitrary bytes as synced text. The first byte picks one more clip limit. scrubSyncText gives
// what its three credential tests in turn give; it and redactSyncSecrets never return text
// either credential pattern finds; a scrubbed text is one line of valid UTF-8 without control
// characters and of at most n code points (n > 1);
// stripSyncMarkdown gives one line; sanitizeFileToken gives 1 to 48 bytes of ASCII letters,
// digits, "_" and "-"; firstNonEmptySync gives a trimmed value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "frontend/desktop/synctext/synctext.h"

namespace core = tessaron::core;
namespace synctext = tessaron::synctext;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool tokenByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// The scrub as three separate credential tests: the whole text, the cleaned words, the clip.
std::string threePassScrub(std::string_view text, int n) {
  if (synctext::holdsSyncSecret(text)) return {};
  std::string clean = synctext::sanitizeObservedText(synctext::stripSyncMarkdown(text), n);
  if (clean.empty() || re2::RE2::PartialMatch(clean, synctext::syncStrictSecretPattern())) {
    return {};
  }
  return clean;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  int picked = size > 0 ? data[0] : 0;
  for (int n : {0, 1, 2, 140, picked}) {
    std::string clean = synctext::scrubSyncText(in, n);
    check(clean == threePassScrub(in, n));
    if (clean.empty()) continue;
    check(!synctext::holdsSyncSecret(clean));
    check(core::ValidUTF8(clean));
    check(n <= 1 || core::RuneCount(clean) <= static_cast<size_t>(n));
    check(clean.front() != ' ' && clean.back() != ' ');
    for (unsigned char c : clean) check(c >= 0x20 && c != 0x7f);
  }

  std::string redacted = synctext::redactSyncSecrets(in);
  check(!synctext::holdsSyncSecret(redacted));

  std::string plain = synctext::stripSyncMarkdown(in);
  check(plain.find('\n') == std::string::npos);

  std::string token = synctext::sanitizeFileToken(in);
  check(!token.empty() && token.size() <= 48);
  for (unsigned char c : token) check(tokenByte(c));

  size_t nl = in.find('\n');
  std::string first = synctext::firstNonEmptySync(
      {in.substr(0, nl), nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1)});
  check(first == core::TrimSpace(first));

  (void)synctext::isFirefliesSpeakerHeader(in);
  (void)synctext::isUIChromeText(in);
  return 0;
}
