// Feeds arbitrary bytes as a command document. Whatever the desktop decides to run must be for
// the source's origin, carry its grant and fit the cap; a denial is always "action_denied".
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backend/services/browser/api/commands.h"

namespace browserapi = tessaron::browserapi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the grant's observation version, so both sides of the snapshot rule
  // run; the rest is the document.
  uint32_t version = data[0] % 3;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  browserapi::CommandTarget target{"https://news.example", "grant-1", version,
                                   "2026-12-18T10:00:00Z"};
  auto prepared = browserapi::PrepareCommand(text, target);
  if (!prepared.ok()) return 0;
  if (prepared->kind == browserapi::PreparedCommand::Kind::kDeny) {
    if (prepared->json != browserapi::ActionDeniedResult() || version >= 2) std::abort();
    return 0;
  }
  if (prepared->json.size() > browserapi::kMaxCommandBytes) std::abort();
  auto doc = browserapi::ParseCommandDocument(prepared->json);
  if (!doc.ok() || doc->origin != target.origin || doc->object["grant_id"] != "grant-1") {
    std::abort();
  }
  if (doc->op != "observe" && doc->op != "type") std::abort();
  return 0;
}
