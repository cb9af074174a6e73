// Any bytes as a telemetry event from the onboarding screens. Nothing may crash; an accepted
// event came from at most 4,096 bytes and holds only values the chat dojo accepts, already
// normalised: checking it again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "frontend/desktop/chatdojo/chatdojo.h"
#include "frontend/desktop/onboarding/hosting.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto got = onboarding::decodeOnboardingTelemetry(text);
  if (!got.ok()) return 0;
  if (size > onboarding::kMaxOnboardingTelemetryBytes) std::abort();
  const chatdojo::OnboardingTelemetry& t = *got;
  if (t.DurationMs < 0 || t.DurationMs > 3'600'000) std::abort();
  if (!t.SessionHash.empty() && !chatdojo::isValidOnboardingSessionHash(t.SessionHash)) {
    std::abort();
  }
  auto again = chatdojo::ValidateOnboardingTelemetry(
      t.Step, t.InputMode, t.HostingChoice, t.CloudInterest, t.PersonalizationMode, t.RoleMode,
      t.AlertsOptedIn, t.DurationMs, t.SessionHash);
  if (!again.ok() || !(*again == t)) std::abort();
  return 0;
}
