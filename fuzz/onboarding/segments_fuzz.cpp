// Any text split at its row separators: every segment is non-empty, trimmed and a piece of the
// text, and the whole text comes back alone when nothing splits it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "frontend/desktop/onboarding/rows.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> segments = onboarding::splitRowSegments(text);
  if (segments.empty()) std::abort();
  if (segments.size() == 1) {
    if (segments[0] != text && segments[0] != core::TrimSpace(text)) std::abort();
  } else {
    for (const std::string& s : segments) {
      if (s.empty() || core::TrimSpace(s) != s || text.find(s) == std::string_view::npos) {
        std::abort();
      }
    }
  }
  (void)onboarding::hasStructuredRowDelimiter(text);
  (void)onboarding::isBareTimestampSegment(text);
  (void)onboarding::looksLikeSenderName(text);
  std::string sender = onboarding::dedupeRepeatedSender(text);
  if (sender.size() > text.size()) std::abort();
  std::string snippet = onboarding::stripLeadingSnippetDash(text);
  if (text.find(snippet) == std::string_view::npos) std::abort();
  return 0;
}
