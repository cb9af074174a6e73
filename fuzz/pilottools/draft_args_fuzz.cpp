// Arbitrary bytes as the draft task's raw arguments and as a raw recipient list. A decoder never
// throws and reads a text one way only; every recipient it keeps is a trimmed, non-empty piece
// holding no separator, and the "cc" of accepted arguments is exactly what the list reader gives
// for that value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/utf8.h"
#include "frontend/desktop/pilottools/draft_payload.h"

namespace core = tessaron::core;
namespace pt = tessaron::pilottools;

namespace {

void checkPieces(const std::vector<std::string>& pieces) {
  for (const std::string& p : pieces) {
    if (p.empty() || p != core::TrimSpace(p)) std::abort();
    if (p.find_first_of(",;") != std::string::npos) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);

  auto list = pt::flexibleStringList(raw);
  auto listAgain = pt::flexibleStringList(raw);
  if (list.ok() != listAgain.ok() || (list.ok() && *list != *listAgain)) std::abort();
  if (list.ok()) checkPieces(*list);

  auto args = pt::decodeDesktopQueueDraftArgs(raw);
  if (!args.ok()) return 0;
  checkPieces(args->cc);
  auto parsed = core::ParseJson(raw, {.refuse_duplicate_keys = false});
  if (!parsed.ok() || !parsed->is_object()) std::abort();
  // With one "cc" key, the decoder's list is the list reader's on that value.
  const core::Json* cc = nullptr;
  int ccKeys = 0;
  for (const auto& item : parsed->items()) {
    std::string key = core::ToLower(item.key());
    if (key == "cc") {
      ++ccKeys;
      cc = &item.value();
    }
  }
  if (ccKeys == 1) {
    auto direct = pt::flexibleStringList(core::WriteJsonOrNull(*cc));
    if (!direct.ok() || *direct != args->cc) std::abort();
  }
  return 0;
}
