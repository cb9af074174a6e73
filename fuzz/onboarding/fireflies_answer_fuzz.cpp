// Any bytes as the meeting recorder's two answers: the transcript list (up to the first "\x1e")
// and one transcript's sentences (the rest). Nothing may crash; what is kept stays within the
// pull's limits and is valid UTF-8.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/clock.h"
#include "core/json.h"
#include "core/time.h"
#include "core/utf8.h"
#include "frontend/desktop/onboarding/pull_fireflies.h"

using namespace tessaron;

namespace {

void check(std::string_view text, size_t limit) {
  if (!core::ValidUTF8(text) || core::RuneCount(text) > limit) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t cut = in.find('\x1e');
  std::string_view list = in.substr(0, cut);
  std::string_view sentences = cut == std::string_view::npos ? "" : in.substr(cut + 1);
  const core::Time now = core::FromUnixSeconds(1'800'000'000);

  if (auto transcripts = onboarding::decodeFirefliesTranscripts(list); transcripts.ok()) {
    for (const auto& t : *transcripts) {
      if (onboarding::parseFirefliesActionItems(t.actionItems).size() > 8) std::abort();
    }
    auto entries = onboarding::buildFirefliesEntries(*transcripts, "", "me@acme.com", now);
    if (entries.size() > transcripts->size()) std::abort();
    for (const auto& e : entries) {
      const auto& m = e.meeting;
      check(m.Title, 120);
      // The summary, or at most eight action items joined with "; ".
      check(m.Transcript, 8 * 180 + 7 * 2);
      if (m.Participants.size() > 8 || m.ActionItems.size() > 8) std::abort();
      for (const auto& p : m.Participants) check(p, 64);
      for (const auto& a : m.ActionItems) check(a, 180);
    }
  }
  if (auto spoken = onboarding::decodeFirefliesSentences(sentences); spoken.ok()) {
    auto lines = onboarding::selectHighSignalSpokenSentences(*spoken, 6);
    if (lines.size() > 6) std::abort();
    for (const auto& l : lines) check(l, 36 + 2 + 180);
  }
  return 0;
}
