// Arbitrary text as a calendar recurrence rule. The cadence is empty or one of the words and
// phrases a proposal may show, the same text always gives the same cadence, and the cadence
// derived with a median gap or a follow-up series is never empty.
#include <re2/re2.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frontend/desktop/localengine/discovery/internal.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 14) return 0;
  std::string_view rule(reinterpret_cast<const char*>(data), size);
  static const re2::RE2 kShown(
      "(daily|weekdays|monthly|bimonthly|quarterly|yearly|every [1-9][0-9]* (days|months)|"
      "(weekly|biweekly|every [1-9][0-9]* weeks)( \\((Mon|Tue|Wed|Thu|Fri|Sat|Sun)\\))?)");
  std::string cadence = localengine::parseRRuleCadence(rule);
  if (!cadence.empty() && !re2::RE2::FullMatch(cadence, kShown)) std::abort();
  if (localengine::parseRRuleCadence(rule) != cadence) std::abort();
  for (auto gap :
       {std::chrono::nanoseconds(0), std::chrono::nanoseconds(size * 3'600'000'000'000)}) {
    std::string derived = localengine::deriveDiscoveryCadence(rule, gap, "series", "follow_up");
    if (derived.empty()) std::abort();
    if (!cadence.empty() && derived != cadence) std::abort();
  }
  return 0;
}
