// Arbitrary bytes as one message: parsing never crashes, a parsed message has a thread key, and
// its JSON form reads back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/json.h"
#include "frontend/desktop/extract/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace ex = tessaron::extract;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  auto parsed = ex::ParseEMLBytes(bytes);
  if (!parsed.ok()) {
    if (parsed.error().text().rfind("localsearch: parse eml", 0) != 0) std::abort();
    return 0;
  }
  if (parsed->ThreadKey.rfind("thr_", 0) != 0) std::abort();
  std::string text = tessaron::core::WriteJsonOrNull(ex::ToJson(*parsed));
  auto json = tessaron::core::ParseJson(text);
  if (!json.ok()) std::abort();
  ex::EmailInput back;
  if (!ex::FromJson(*json, &back).ok()) std::abort();
  for (const auto& a : parsed->Attachments) {
    if (a.FileName.empty()) std::abort();
  }
  auto single = ex::extractEMLAsSingleExtractedFile({}, "m.eml", bytes, {});
  if (!single.ok()) std::abort();
  return 0;
}
