// Feeds arbitrary text to the source-document readers. They must never crash, and a list they
// accept must survive the desktop's own encoding unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backend/services/browser/api/documents.h"

namespace browserapi = tessaron::browserapi;

namespace {

// Compares field by field, so a field added to SourceDocument must be added here too, or its loss
// in the round trip goes unnoticed.
bool Same(const browserapi::SourceDocument& a, const browserapi::SourceDocument& b) {
  return a.id == b.id && a.origin == b.origin && a.browser_name == b.browser_name &&
         a.device_id == b.device_id && a.browser_instance_id == b.browser_instance_id &&
         a.grant_id == b.grant_id && a.revision == b.revision && a.state == b.state &&
         a.last_seen_at == b.last_seen_at && a.local == b.local &&
         a.observation_version == b.observation_version && a.research_ready == b.research_ready &&
         a.replaced_by == b.replaced_by;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)browserapi::ParseSourceJson(text);
  auto list = browserapi::ParseSourcesJson(text);
  if (!list.ok()) return 0;
  // Encodes the accepted list and reads it back; a refusal here aborts, since the reader must take
  // whatever the encoder writes.
  auto again = browserapi::ParseSourcesJson(browserapi::EncodeSourcesJson(*list));
  // The sizes must match before the loop, which indexes both lists by i: with 3 sources against 2,
  // (*again)[2] would be out of bounds.
  if (!again.ok() || again->size() != list->size()) std::abort();
  for (size_t i = 0; i < list->size(); ++i) {
    // Sources are paired by position, so a changed order aborts as well.
    if (!Same((*list)[i], (*again)[i])) std::abort();
  }
  return 0;
}
