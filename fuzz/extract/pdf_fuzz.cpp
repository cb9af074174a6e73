// Arbitrary bytes as a PDF: extraction never fails, always says "pdf", and its chunks stay
// within the bounds the index relies on.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/context.h"
#include "frontend/desktop/extract/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace ex = tessaron::extract;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  ex::ExtractedFile f = ex::extractPDFBytes(tessaron::core::Context::Background(), "f.pdf", bytes,
                                            ex::ExtractOptions{}.withDefaults());
  if (f.DocKind != "pdf" || f.MediaType != "application/pdf") std::abort();
  if (f.ExtractStatus != "ok" && f.ExtractStatus != "needs_ocr") std::abort();
  if (f.Chunks.empty()) std::abort();
  int64_t chars = 0;
  for (const auto& c : f.Chunks) {
    if (c.Body.size() > 2000 && c.Body.find('\n') != std::string::npos) std::abort();
    chars += static_cast<int64_t>(c.Body.size());
  }
  if (f.ExtractStatus == "ok" && chars != f.ExtractedChars) std::abort();
  if (f.EntityTokens.size() > 1600 + 2 * 800) std::abort();
  return 0;
}
