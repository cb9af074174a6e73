// Arbitrary bytes as the model's answer: the strict parser must never crash, and a parsed answer
// written back as the canonical object parses to the same values (nothing partial or invented).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "backend/platform/emaildraft/composer.h"
#include "core/json.h"

namespace {

tessaron::core::Json List(const std::vector<std::string>& v) {
  tessaron::core::Json a = tessaron::core::Json::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace ed = tessaron::emaildraft;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto raw = ed::parseStrictComposedDraftJSON(text);
  if (!raw.ok()) {
    if (!tessaron::core::Is(raw.error(), ed::ErrInvalidModelJSON)) std::abort();
    return 0;
  }
  tessaron::core::Json j = {{"to", List(raw->To)},
                            {"cc", List(raw->Cc)},
                            {"subject", raw->Subject},
                            {"body", raw->Body},
                            {"unresolved_decisions", List(raw->UnresolvedDecisions)},
                            {"risk_flags", List(raw->RiskFlags)},
                            {"meta_note", raw->MetaNote}};
  auto again = ed::parseStrictComposedDraftJSON(tessaron::core::WriteJsonOrNull(j));
  if (!again.ok() || again->To != raw->To || again->Cc != raw->Cc ||
      again->Subject != raw->Subject || again->Body != raw->Body ||
      again->UnresolvedDecisions != raw->UnresolvedDecisions ||
      again->RiskFlags != raw->RiskFlags || again->MetaNote != raw->MetaNote) {
    std::abort();
  }
  return 0;
}
