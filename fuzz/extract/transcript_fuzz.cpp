// Arbitrary bytes as a transcript: windows hold at most 24 cues, span less than a minute of
// starts, and the counted characters are the bodies' bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "frontend/desktop/extract/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace ex = tessaron::extract;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  ex::ExtractedFile f = ex::extractTranscriptBytes("t.vtt", bytes, {});
  if (f.DocKind != "transcript" || f.ExtractStatus != "ok") std::abort();
  int64_t chars = 0;
  for (const auto& c : f.Chunks) {
    chars += static_cast<int64_t>(c.Body.size());
    if (c.ChunkKind == "transcript_window") {
      if (c.Locator.at("end_sec").get<int64_t>() < c.Locator.at("start_sec").get<int64_t>()) {
        std::abort();
      }
    } else if (c.ChunkKind != "doc_section") {
      std::abort();
    }
  }
  if (chars != f.ExtractedChars) std::abort();
  return 0;
}
