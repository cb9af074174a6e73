// Arbitrary bytes as a helper's answer: the parent's reader never crashes, refuses what is out
// of form, and what it accepts holds only values the index can store and encodes back to the
// same record.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "frontend/desktop/extract/extract_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace ex = tessaron::extract;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto answer = ex::decodeExtractAnswer(bytes, 1 << 20);
  if (!answer.ok() && answer.error().text().empty()) std::abort();
  int64_t pages = 0;
  auto counted = ex::decodeExtractAnswer(bytes, 1 << 20, &pages);
  if (counted.ok() && (pages < 0 || pages > ex::kMaxPDFPages)) std::abort();
  // The same bytes as a record payload without a header.
  auto record = ex::decodeExtractedRecord(bytes);
  if (record.ok()) {
    if (record->ExtractedChars < 0) std::abort();
    for (const auto& c : record->Chunks) {
      if (c.ChunkKind.empty() || !c.Locator.is_object()) std::abort();
    }
    auto again = ex::decodeExtractedRecord(ex::encodeExtractedRecord(*record));
    if (!again.ok() || again->Chunks.size() != record->Chunks.size()) std::abort();
  }
  // The same bytes as the answer to a mail request, and as its messages payload.
  auto mail = ex::decodeMailAnswer(bytes, 1 << 20);
  if (!mail.ok() && mail.error().text().empty()) std::abort();
  auto mails = ex::decodeEmailInputs(bytes);
  if (mails.ok()) {
    auto again = ex::decodeEmailInputs(ex::encodeEmailInputs(*mails));
    if (!again.ok() || again->size() != mails->size()) std::abort();
    for (size_t i = 0; i < mails->size(); ++i) {
      if ((*again)[i].Date != (*mails)[i].Date ||
          (*again)[i].Attachments.size() != (*mails)[i].Attachments.size()) {
        std::abort();
      }
    }
  }
  return 0;
}
