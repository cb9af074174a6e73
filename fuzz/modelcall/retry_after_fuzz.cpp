// Arbitrary text as a Retry-After value: the delay is never negative and never above 300 s,
// and a plain count of seconds reads as itself.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "backend/platform/modelcall/engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string value(reinterpret_cast<const char*>(data), size);
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  auto d = tessaron::modelcall::parseRetryAfter(value, now);
  if (d < std::chrono::nanoseconds(0) || d > std::chrono::seconds(300)) std::abort();
  if (!value.empty() && value.size() <= 3 &&
      value.find_first_not_of("0123456789") == std::string::npos) {
    long n = std::stol(value);
    if (d != std::chrono::seconds(std::min(n, 300L))) std::abort();
  }
  return 0;
}
