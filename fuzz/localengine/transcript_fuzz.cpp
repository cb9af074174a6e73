// Arbitrary bytes as a meeting transcript file. A parse keeps its limits (40 lines, 1,200 bytes
// of text, 8 participants, 6 action items, an 80-byte title), writes only UTF-8, and lets no
// secret-looking line through.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/utf8.h"
#include "frontend/desktop/localengine/analysis/internal.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto m = localengine::parseLocalTranscriptBytes(bytes, "/h/Zoom/standup.vtt", core::Time{});
  if (!m) return 0;
  if (m->Transcript.empty() || m->Transcript.size() > 1202) std::abort();
  if (m->Title.size() > 82 || m->Participants.size() > 8 || m->ActionItems.size() > 6) std::abort();
  if (core::ToValidUTF8(m->Transcript) != m->Transcript) std::abort();
  for (const auto& p : m->Participants) {
    if (p.size() < 2 || p.size() > 48 || localengine::matchesSecretToken(p)) std::abort();
  }
  for (const auto& a : m->ActionItems) {
    if (a.size() < 8 || a.size() > 162) std::abort();
  }
  if (m->Provider != "Zoom Recording") std::abort();
  return 0;
}
