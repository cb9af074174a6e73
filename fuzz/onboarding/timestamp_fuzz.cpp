// Date hints in any text: the answer is now, a day before it, or a midnight at most 48 hours
// ahead of now and less than a year and three days behind it.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "frontend/desktop/onboarding/rows.h"

using namespace tessaron;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (int64_t seconds : {int64_t{1'798'000'000}, int64_t{1'798'156'800}, int64_t{0}}) {
    core::Time now{std::chrono::seconds(seconds)};
    core::Time t = onboarding::parseTimestampHint(text, now);
    if (t == now || t == now - std::chrono::hours(24)) continue;
    if (t - now > std::chrono::hours(48) || now - t > std::chrono::hours(24 * 369)) std::abort();
    if (t.time_since_epoch() % std::chrono::hours(24) != core::Time::duration::zero()) {
      std::abort();
    }
  }
  return 0;
}
