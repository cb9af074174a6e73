// A document: chunks cover ascending block numbers, hold at most 24 blocks, have trimmed
// non-empty bodies, and their sizes add up.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/utf8.h"
#include "frontend/desktop/extract/internal.h"
#include "office_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace ex = tessaron::extract;
  const std::string bytes = ex::fuzzing::packageFor(data, size, {"word/document.xml"});
  auto r = ex::extractDOCXBytes("f.docx", bytes, {});
  if (!r.ok()) return 0;
  int64_t chars = 0, prevEnd = 0;
  for (const ex::ChunkRecord& c : r->Chunks) {
    int64_t start = c.Locator.at("paragraph_start").get<int64_t>();
    int64_t end = c.Locator.at("paragraph_end").get<int64_t>();
    if (start <= prevEnd || end < start || end - start >= 24) std::abort();
    if (c.Body.empty() || tessaron::core::TrimSpace(c.Body).size() != c.Body.size()) std::abort();
    prevEnd = end;
    chars += static_cast<int64_t>(c.Body.size());
  }
  if (chars != r->ExtractedChars || r->ExtractStatus != "ok") std::abort();
  return 0;
}
