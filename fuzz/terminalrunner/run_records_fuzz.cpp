// Arbitrary bytes as the run JSON text the work service returns, decoded as both run records
// (the transcript views' and the step activity's). A decoded run never came from a text over
// 4 MiB, decodes the same way twice, and every identifier taken from it as a UUID reads back
// as the same UUID in canonical form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "frontend/desktop/terminalrunner/runrecords.h"
#include "frontend/desktop/terminalrunner/transcripts.h"

namespace tr = tessaron::terminalrunner;

namespace {

void checkUUID(std::string_view text) {
  auto parsed = tr::parseAnyUUID(text);
  if (!parsed) return;
  auto again = tr::parseAnyUUID(parsed->String());
  if (!again || !(*again == *parsed)) std::abort();
  // The operation identifier of a step is always a canonical version 5 UUID.
  auto op = tr::parseAnyUUID(tr::stepOperationID(*parsed, text));
  if (!op || op->Version() != 5) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto transcript = tr::decodeTranscriptRun(text);
  auto activity = tr::decodeActivityRun(text);
  if ((transcript.ok() || activity.ok()) && size > tr::kMaxRunJsonBytes) std::abort();
  if (transcript.ok()) {
    auto twice = tr::decodeTranscriptRun(text);
    if (!twice.ok() || twice->steps.size() != transcript->steps.size() ||
        twice->definitionSteps != transcript->definitionSteps) {
      std::abort();
    }
    checkUUID(transcript->id);
    for (const tr::TranscriptRunStep& step : transcript->steps) {
      if (auto source = tr::sourceOfInput(step.input)) checkUUID(*source);
    }
  }
  if (activity.ok()) {
    checkUUID(activity->id);
    for (const tr::ActivityRunStep& step : activity->steps) {
      if (auto source = tr::sourceOfInput(step.input)) checkUUID(*source);
    }
    for (const tr::ActivityAttempt& attempt : activity->attempts) {
      if (auto source = tr::sourceOfInput(attempt.input)) checkUUID(*source);
    }
  }
  return 0;
}
