// Arbitrary bytes as the draft-edit telemetry text the interface sends. Whatever is accepted is
// a sanitised record that decodes again, from its own JSON, to itself; whatever is refused is
// refused with one of the decoder's errors.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frontend/desktop/chatdojo/chatdojo.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2 * chatdojo::kMaxDraftEditTelemetryBytes) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto got = chatdojo::DecodeDraftEditTelemetry(text);
  if (!got.ok()) {
    const std::string& e = got.error().text();
    if (e != "draft edit telemetry exceeds 4096 bytes" &&
        e != "draft edit telemetry must be a JSON object" &&
        e != "unexpected trailing tokens in draft edit telemetry JSON" &&
        !e.starts_with("invalid draft edit telemetry JSON: ")) {
      std::abort();
    }
    return 0;
  }
  if (size > chatdojo::kMaxDraftEditTelemetryBytes) std::abort();
  const emaildraft::DraftEditTelemetry& t = *got;
  if (emaildraft::sanitizeOutcome(t.Outcome) != t.Outcome) std::abort();
  if (emaildraft::sanitizeLengthDeltaBucket(t.LengthDeltaBucket) != t.LengthDeltaBucket) {
    std::abort();
  }
  auto again = chatdojo::DecodeDraftEditTelemetry(core::WriteJsonOrNull(emaildraft::ToJson(t)));
  if (!again.ok() || !(*again == t)) std::abort();
  return 0;
}
