// Any bytes under any of the supported names: the entry never crashes, a record has a known
// status, and its chunks are titled and numbered in order.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/context.h"
#include "frontend/desktop/extract/extract.h"

// Drives the general entry with one leading option byte and the rest as content. The low four bits
// pick the name, the next two the media type, and the top two switch on a small size limit and a
// context header. For example, 0x5D gives "noext" as plain text with a 64-byte limit and no
// header. Name and content are chosen independently, so a reader also meets bytes of another
// format.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace ex = tessaron::extract;
  if (size < 1) return 0;
  static const char* const kNames[] = {
      "a.txt",  "a.md",   "a.vtt", "a.srt",  "a.pdf", "a.csv", "a.tsv",     "a.xlsx",
      "a.xlsm", "a.docx", "a.eml", "a.mbox", "a.png", "noext", "dir/b.CSV", "C:\\x\\c.Docx"};
  static const char* const kMedia[] = {"", "text/plain; charset=UTF-8", "application/pdf",
                                       "application/vnd.ms-excel"};
  const std::string name = kNames[data[0] % 16];
  const std::string media = kMedia[(data[0] >> 4) % 4];
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  ex::ExtractOptions options;
  if (data[0] & 0x40) options.MaxBytes = 64;
  if (data[0] & 0x80) options.ContextHeader = "From: a";
  auto r = ex::ExtractBytes(tessaron::core::Context::Background(), name, media, bytes, options);
  // An error is an accepted outcome here; the checks below bind only a returned record.
  if (!r.ok()) return 0;
  const std::string& s = r->ExtractStatus;
  if (s != "ok" && s != "too_large" && s != "unsupported" && s != "needs_ocr") std::abort();
  if (r->MediaType.empty() || r->DocKind.empty()) std::abort();
  for (size_t i = 0; i < r->Chunks.size(); ++i) {
    const ex::ChunkRecord& c = r->Chunks[i];
    // Ordinals count from 0 without gaps, so each must equal its index in the list.
    if (c.Ordinal != static_cast<int>(i) || c.Title.empty()) std::abort();
    if (!options.ContextHeader.empty() && c.ContextHeader.empty()) std::abort();
  }
  return 0;
}
